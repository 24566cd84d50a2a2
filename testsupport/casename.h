#pragma once
// Readable names for the rows of parameterised tests.

#include <cctype>
#include <string>

namespace CorvanelTest {

// "<index>_<text>", with every character GoogleTest does not allow in a name written as
// '_': "3_u_7" for row 3 described as "u.7". The index keeps rows apart whose texts
// differ only in such characters.
inline std::string caseName(size_t index, const std::string& text)
{
    std::string name = std::to_string(index) + "_";
    for (const char c : text.empty() ? std::string("empty") : text)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

} // namespace CorvanelTest
