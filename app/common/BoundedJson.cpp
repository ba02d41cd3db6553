#include "common/BoundedJson.h"

namespace BoundedJson {

bool nestingWithin(const char* begin, const char* end, int limit) {
    int depth = 0;
    bool inString = false;
    for (const char* p = begin; p < end; ++p) {
        const char c = *p;
        if (inString) {
            if (c == '\\') {
                if (++p == end) break;  // the escaped character never ends the string
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            if (--depth < 0) return false;  // a closer with no opener: not JSON
        }
    }
    return true;
}

}  // namespace BoundedJson
