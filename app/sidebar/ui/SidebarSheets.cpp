#include "sidebar/ui/SidebarSheets.h"

namespace {

SidebarSheets& sidebarSheetsSlot() {
    static SidebarSheets sheets;
    return sheets;
}

}  // namespace

void SidebarSheets::registerSheets(SidebarSheets sheets) { sidebarSheetsSlot() = std::move(sheets); }

const SidebarSheets& SidebarSheets::registered() { return sidebarSheetsSlot(); }
