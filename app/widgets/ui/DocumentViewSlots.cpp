#include "widgets/ui/DocumentViewSlots.h"

#include "common/threads/GuardedSlot.h"

namespace {

GuardedSlot<DocumentViewSlots>& documentViewSlot() {
    static GuardedSlot<DocumentViewSlots> slot;
    return slot;
}

}  // namespace

void DocumentViewSlots::install(const DocumentViewSlots& slots) { documentViewSlot().set(slots); }

DocumentViewSlots DocumentViewSlots::installed() { return documentViewSlot().get(); }
