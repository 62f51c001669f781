#pragma once

// The cryptographic primitives of the sync core, over OpenSSL 3. Internal to
// ZephraSync: byte strings are std::string, and no OpenSSL type shows here.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zephra::synccrypto {

constexpr std::size_t gcmNonceSize = 12;
constexpr std::size_t gcmTagSize = 16;
constexpr std::size_t p256ScalarSize = 32;
constexpr std::size_t p256PointSize = 65;
constexpr std::size_t p256SignatureSize = 64;

// Bytes from the system's secure random source; throws std::runtime_error
// when it has none.
std::string randomBytes(std::size_t count);

std::string sha256(std::string_view bytes);
std::string hmacSHA256(std::string_view key, std::string_view message);
// Compares in constant time.
bool hmacSHA256Verify(std::string_view key, std::string_view message, std::string_view tag);
bool constantTimeEqual(std::string_view a, std::string_view b);

// HKDF-SHA256 (RFC 5869); an empty salt is the hash length of zeros.
std::string hkdfSHA256(std::string_view inputKey, std::string_view salt, std::string_view info, std::size_t length);

// AES-256-GCM in the combined form: nonce (12) ‖ ciphertext ‖ tag (16).
std::string aesGCMSeal(std::string_view key, std::string_view plaintext, std::string_view associatedData);
std::string aesGCMSeal(std::string_view key, std::string_view nonce, std::string_view plaintext,
    std::string_view associatedData);
// The same, appended to `out` (which may hold a header already), with the
// plaintext given as consecutive pieces, so it need not be copied together.
void aesGCMSealAppend(std::string& out, std::string_view key, std::initializer_list<std::string_view> plaintext,
    std::string_view associatedData);
// Nothing when the box is short, the key wrong or any byte altered.
std::optional<std::string> aesGCMOpen(std::string_view key, std::string_view combined, std::string_view associatedData);

// A P-256 public key, always a valid point in the 65-byte uncompressed X9.63
// form (04 ‖ X ‖ Y); compressed and hybrid forms are refused.
class P256PublicKey {
public:
    // Nothing unless the bytes are such a point on the curve.
    static std::optional<P256PublicKey> parse(std::string_view x963);

    const std::string& x963() const { return m_x963; }
    // ECDSA over SHA-256 of `message`, with the 64-byte r ‖ s form. Any
    // malformed signature is simply not valid.
    bool isValidSignature(std::string_view rawSignature, std::string_view message) const;

    bool operator==(const P256PublicKey& other) const { return m_x963 == other.m_x963; }

private:
    struct Key;
    explicit P256PublicKey(std::string x963, std::shared_ptr<const Key> key);
    std::string m_x963;
    std::shared_ptr<const Key> m_key;
    friend class P256PrivateKey;
};

// A P-256 private key kept as its raw 32-byte scalar d, 1 ≤ d < n.
class P256PrivateKey {
public:
    static P256PrivateKey generate();
    // Nothing unless the bytes are 32 and a valid scalar.
    static std::optional<P256PrivateKey> fromRaw(std::string_view scalar);

    std::string raw() const;
    const P256PublicKey& publicKey() const { return m_public; }
    // The raw ECDH secret: the shared point's x-coordinate, 32 bytes.
    std::string sharedSecret(const P256PublicKey& peer) const;
    // ECDSA over SHA-256 of `message`; the 64-byte r ‖ s form.
    std::string sign(std::string_view message) const;

private:
    struct Key;
    P256PrivateKey(std::shared_ptr<const Key> key, P256PublicKey publicKey);
    std::shared_ptr<const Key> m_key;
    P256PublicKey m_public;
};

// DER ECDSA-Sig-Value ⇄ r ‖ s (32 bytes each); nothing on a malformed input.
std::optional<std::string> signatureDERToRaw(std::string_view der);
std::optional<std::string> signatureRawToDER(std::string_view raw);

} // namespace zephra::synccrypto
