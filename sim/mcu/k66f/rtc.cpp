#include "rtc.h"

#include "soc.h"

namespace k66f {

Rtc::Rtc(Soc& soc) : RegisterModel(soc, "RTC", kBase, 0x1000, gates::kRtc) {}

}  // namespace k66f
