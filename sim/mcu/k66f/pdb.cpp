#include "pdb.h"

#include "soc.h"

namespace k66f {

Pdb::Pdb(Soc& soc) : RegisterModel(soc, "PDB0", kBase, 0x1000, gates::kPdb) {}

}  // namespace k66f
