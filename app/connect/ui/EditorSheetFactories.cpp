#include "connect/ui/EditorSheetFactories.h"

#include <utility>

namespace EditorSheetFactories {

namespace {

Factory& credentialSlot() {
    static Factory factory;
    return factory;
}

Factory& tunnelSlot() {
    static Factory factory;
    return factory;
}

}  // namespace

void setCredentialEditor(Factory factory) { credentialSlot() = std::move(factory); }

void setTunnelEditor(Factory factory) { tunnelSlot() = std::move(factory); }

const Factory& credentialEditor() { return credentialSlot(); }

const Factory& tunnelEditor() { return tunnelSlot(); }

}  // namespace EditorSheetFactories
