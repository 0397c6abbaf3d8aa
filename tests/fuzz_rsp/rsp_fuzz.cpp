// Whatever a debugger client sends: the framer splits it, every packet is decoded into a
// command, and what a server would send back from it is built. Nothing may crash, hang or read
// out of bounds; a round trip through frame() must give the payload back.
#include <cstdint>
#include <cstdlib>

#include "mcu/rsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mcu::rsp::Framer framer;
    for (const mcu::rsp::Input& in : framer.feed(data, size)) {
        if (in.kind != mcu::rsp::Input::kPacket) {
            continue;
        }
        const mcu::rsp::Command c = mcu::rsp::parse_command(in.payload);
        if (c.kind == mcu::rsp::Command::kReadFeatures) {
            (void)mcu::rsp::xfer_reply(mcu::rsp::target_description(), c.offset, c.length);
        }
        // The payload framed again reads back as itself.
        const std::string bytes = mcu::rsp::frame(in.payload);
        mcu::rsp::Framer again;
        const auto back = again.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        if (back.size() != 1 || back[0].kind != mcu::rsp::Input::kPacket ||
            back[0].payload != in.payload) {
            std::abort();
        }
    }
    return 0;
}
