// PDB0, the programmable delay block (0x40036000). Being written.
#pragma once

#include "register_table.h"

namespace k66f {

class Pdb : public RegisterModel<Pdb> {
public:
    static constexpr uint32_t kBase = 0x40036000;
    explicit Pdb(Soc& soc);
};

}  // namespace k66f
