// Named bit fields of registers (register_fields.h).
#include "mcu/register_fields.h"

#include <cctype>
#include <cstdio>

namespace mcu {

// A '#' takes one or more digits, as many as there are: "UART#" matches "UART12" but not "UART" or
// "UART1x". A literal digit straight after '#' can therefore never match.
bool name_matches(const char* pattern, const std::string& name) {
    std::size_t i = 0;
    for (const char* p = pattern; *p != '\0'; ++p) {
        if (*p == '#') {
            const std::size_t start = i;
            while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) != 0) {
                ++i;
            }
            if (i == start) {
                return false;
            }
        } else if (i >= name.size() || name[i++] != *p) {
            return false;
        }
    }
    return i == name.size();
}

std::string describe_change(const Fields& fields, uint32_t before, uint32_t after) {
    // Holds the changed bits no field has accounted for yet; what remains is printed raw. Going
    // from 0 to 0x15 with one field A on bits 0-3 gives "A=5 bits 0x00000010".
    uint32_t left = before ^ after;
    std::string text;
    char item[48];
    for (const Field& f : fields) {
        if ((left & f.mask()) == 0) {
            continue;
        }
        left &= ~f.mask();
        const uint32_t v = f.of(after);
        std::snprintf(item, sizeof item, v < 10 ? "%s=%u" : "%s=0x%x", f.name, v);
        text += text.empty() ? "" : " ";
        text += item;
    }
    if (left != 0) {
        std::snprintf(item, sizeof item, "bits 0x%08x", left);
        text += text.empty() ? "" : " ";
        text += item;
    }
    return text;
}

}  // namespace mcu
