/*
 * Holds one shared registration in a function-local static: null until something is registered,
 * then replaced by each later one.
 */
#include "sidebar/ui/SidebarSheets.h"

namespace {

std::shared_ptr<SidebarSheets>& sidebarSheetsSlot() {
    static std::shared_ptr<SidebarSheets> sheets;
    return sheets;
}

}  // namespace

void SidebarSheets::registerSheets(std::shared_ptr<SidebarSheets> sheets) { sidebarSheetsSlot() = std::move(sheets); }

SidebarSheets* SidebarSheets::registered() { return sidebarSheetsSlot().get(); }
