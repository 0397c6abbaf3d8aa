# Compiler flags shared by every target of this project.
#
# rovik_strict(<target>)    -Wall -Wextra -Werror and the float rules on our own code.
# rovik_firmware(<target>)  additionally no exceptions and no RTTI: the car's code never uses them.

# No fused multiply-add anywhere: single-precision results must be the same on the car,
# on this machine and on every other machine.
add_compile_options(-ffp-contract=off)

if(ROVIK_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

function(rovik_strict target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

function(rovik_firmware target)
    rovik_strict(${target})
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
endfunction()
