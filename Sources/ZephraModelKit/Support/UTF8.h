#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The one UTF-8 decoder and encoder. Well-formed means what Unicode says: no
// overlong forms, no surrogates, nothing above U+10FFFF. An ill-formed
// sequence is reported by the length of its maximal subpart, so a lossy
// decoder that writes one U+FFFD per report matches ICU and the WHATWG
// encoding standard.
namespace zephra::utf8 {

inline constexpr char32_t replacementCharacter = 0xFFFD;

struct Decoded {
    char32_t scalar; // replacementCharacter when `valid` is false
    std::size_t length; // bytes taken, at least 1
    bool valid;
};

inline bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The scalar at `offset` (which must be inside `bytes`).
Decoded decode(std::string_view bytes, std::size_t offset);
// The scalar that ends at `end` (> 0); its first byte goes to `start`. Bytes
// that do not form one count as a single invalid byte at `end - 1`.
Decoded decodeBefore(std::string_view bytes, std::size_t end, std::size_t& start);

// Surrogates and values above U+10FFFF are written as U+FFFD.
void append(std::string& out, char32_t scalar);
std::string encode(char32_t scalar);

// Length of the leading run of ASCII bytes.
std::size_t asciiPrefixLength(std::string_view bytes);
bool isASCII(std::string_view bytes);
bool isValid(std::string_view bytes);
// Invalid sequences become U+FFFD, one per maximal subpart.
std::string decodeLossy(std::string_view bytes);

// Bytes at the end that start a well-formed sequence still missing its last
// bytes (0 to 3): what a reader of a stream keeps back until more arrives.
std::size_t incompleteSuffixLength(std::string_view bytes);

// Whether a text that arrives in pieces is well-formed, checked piece by
// piece: a sequence cut by the end of one piece goes on with the next.
class PieceChecker {
public:
    // Checks the next piece; false once anything so far is ill-formed.
    bool add(std::string_view piece);
    // Nothing so far is ill-formed; a sequence the next piece may finish can
    // be pending at the end.
    bool wellFormedSoFar() const { return m_wellFormed; }
    // The whole text so far is well-formed, with no sequence pending.
    bool wellFormed() const { return m_wellFormed && m_heldSize == 0; }

private:
    bool m_wellFormed = true;
    unsigned char m_lead = 0; // of the pending sequence
    std::size_t m_heldSize = 0; // its bytes so far; 0 when none is pending
};

} // namespace zephra::utf8
