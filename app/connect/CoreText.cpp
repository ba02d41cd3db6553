#include "connect/CoreText.h"

#include "connect/CoreCallExecutor.h"

#include <cstdlib>
#include <memory>

CoreText::CoreText(char* reply) : m_hasReply(reply != nullptr) {
    // Freed on every path, also when the copy cannot be made.
    const std::unique_ptr<char, decltype(&std::free)> owned(reply, &std::free);
    if (owned) m_bytes = QByteArray(owned.get());
}

void CoreText::assertOffGuiThread() {
    Q_ASSERT_X(!CoreCallExecutor::onGuiThread(), "CoreText::call",
               "a blocking core call on the GUI thread; submit it to CoreCallExecutor");
}
