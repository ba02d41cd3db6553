#include "reply.h"

#include <gtest/gtest.h>

#include <string>

namespace reply_buffer_test {

// Base64 written into a reply whose buffer it fills to the last byte: the encoder's own end
// mark must not land past the buffer (the encoder runs inside libcrypto, which
// only valgrind watches: the test runs under it as well).
TEST(CoreBase64, AReplyFilledToItsLastByteIsNotOverrun) {
    for (size_t head = 240; head <= 260; ++head) {
        for (size_t length = 1; length <= 6; ++length) {
            const std::string bytes(length, '\xFB');
            qx::ReplyText text;
            text.raw(std::string(head, 'x'));
            text.base64(bytes);
            EXPECT_EQ(text.view().substr(head), qx::base64Encode(bytes)) << head << " " << length;
            EXPECT_EQ(text.size(), head + 4 * ((length + 2) / 3));
        }
    }
}

}  // namespace reply_buffer_test
