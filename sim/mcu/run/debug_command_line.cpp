// The debugger's and the register trace's options (debug_command_line.h).
#include "mcu/debug_command_line.h"

namespace mcu {

// The options are bound to this object's members, which are filled when the app parses, so the
// object must stay in place until then. The text in needs is put before the help of the two main
// options.
DebugCommandLine::DebugCommandLine(CLI::App& app, const std::string& needs) {
    gdb_option_ = app.add_option("--gdb", gdb_,
                                 needs +
                                     "a debug server for the GNU debugger on [HOST:]PORT "
                                     "(127.0.0.1 unless a host is given); the chip waits at "
                                     "reset for it")
                      ->type_name("[HOST:]PORT");
    no_wait_option_ = app.add_flag("--gdb-no-wait",
                                   "with --gdb: run until a debugger attaches instead of waiting "
                                   "for it");
    // One use takes exactly two values: trace_[0] is the list and trace_[1] the file.
    trace_option_ = app.add_option("--trace-io", trace_,
                                   needs +
                                       "write every access to the listed peripherals' registers "
                                       "(UART1,PIT,ADC0 or all) to FILE, one line each")
                        ->type_name("LIST FILE")
                        ->expected(2);
    window_option_ = app.add_option("--trace-io-window", window_,
                                    "with --trace-io: only from FROM to TO seconds")
                         ->type_name("FROM:TO");
}

bool DebugCommandLine::given() const {
    // The dependent options count too, so one given without its main option is still noticed and
    // resolve() can report it.
    return gdb_option_->count() > 0 || no_wait_option_->count() > 0 || trace_option_->count() > 0 ||
           window_option_->count() > 0;
}

bool DebugCommandLine::resolve(std::optional<DebugOptions>* debugger,
                               std::optional<IoTraceOptions>* trace, std::string* error) const {
    // Both results start empty, and an option not given leaves its result so. After a failure the
    // debugger's may already be filled, so the return value decides.
    debugger->reset();
    trace->reset();
    if (gdb_option_->count() > 0) {
        DebugOptions options;
        if (!parse_gdb_address(gdb_, &options, error)) {
            return false;
        }
        options.wait = no_wait_option_->count() == 0;
        *debugger = options;
    } else if (no_wait_option_->count() > 0) {
        *error = "--gdb-no-wait needs --gdb [HOST:]PORT";
        return false;
    }
    if (trace_option_->count() > 0) {
        IoTraceOptions options;
        // The window is parsed only once the list is accepted, so the error describes the first
        // problem found.
        if (!parse_trace_list(trace_[0], &options, error) ||
            (window_option_->count() > 0 && !parse_trace_window(window_, &options, error))) {
            return false;
        }
        options.file = trace_[1];
        *trace = options;
    } else if (window_option_->count() > 0) {
        *error = "--trace-io-window needs --trace-io LIST FILE";
        return false;
    }
    return true;
}

}  // namespace mcu
