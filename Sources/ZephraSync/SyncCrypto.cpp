/*
 * Wraps OpenSSL 3 for the sync core: random bytes, SHA-256, HMAC, HKDF, AES-256-GCM sealing and
 * opening, and P-256 keys for ECDH and ECDSA. Each OpenSSL object is held in an Owned unique_ptr
 * whose deleter calls the matching free function, so early returns and throws release it. The
 * curve and the HKDF and AES-GCM algorithms are made on first use and shared by later calls.
 * Sealing and key code throws std::runtime_error through fail on an OpenSSL error, while
 * aesGCMOpen and the signature and key parsers answer bad input with nullopt.
 */
#include "ZephraSync/SyncCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace zephra::synccrypto {

namespace {

// Deleter calls the given OpenSSL free function; Owned pairs it with unique_ptr, so each handle is
// released on scope exit, including when fail throws.
template<typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* value) const { Free(value); }
};
template<typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using PKey = Owned<EVP_PKEY, EVP_PKEY_free>;
using PKeyContext = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MDContext = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using CipherContext = Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using BigNumber = Owned<BIGNUM, BN_free>;
using SecretNumber = Owned<BIGNUM, BN_clear_free>;
using Point = Owned<EC_POINT, EC_POINT_free>;
using Signature = Owned<ECDSA_SIG, ECDSA_SIG_free>;
using ParamBuilder = Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Params = Owned<OSSL_PARAM, OSSL_PARAM_free>;
using KDFContext = Owned<EVP_KDF_CTX, EVP_KDF_CTX_free>;

// OpenSSL errors in the hashing, sealing and key code end here as a std::runtime_error prefixed
// with "OpenSSL: "; bad input to aesGCMOpen and the parsers gives nullopt instead.
[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string("OpenSSL: ") + what);
}

// Views the text as the unsigned char pointer OpenSSL takes; nothing is copied, so the pointer
// lives only as long as the string.
const unsigned char* bytes(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The writable form, used to let OpenSSL write straight into a std::string that has been sized
// first.
unsigned char* bytes(std::string& text)
{
    return reinterpret_cast<unsigned char*>(text.data());
}

// P-256 itself; made once, read-only afterwards.
const EC_GROUP* curve()
{
    // A function-local static is initialised once, even with concurrent first calls, and the group
    // is kept for the life of the process, so callers never free it.
    static const EC_GROUP* group = [] {
        EC_GROUP* made = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
        if (!made)
            fail("P-256 is not available");
        return made;
    }();
    return group;
}

// Fetched once: an implicit fetch on every call costs more than sealing a
// whole record.
EVP_KDF* hkdfAlgorithm()
{
    static EVP_KDF* kdf = [] {
        EVP_KDF* fetched = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
        if (!fetched)
            fail("HKDF is not available");
        return fetched;
    }();
    return kdf;
}

const EVP_CIPHER* aes256GCM()
{
    // Fetched once, like the HKDF algorithm, and shared by every seal and open.
    static EVP_CIPHER* cipher = [] {
        EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
        if (!fetched)
            fail("AES-256-GCM is not available");
        return fetched;
    }();
    return cipher;
}

// Finishes a key build: the caller has already pushed the public point, and for a key pair the
// private scalar, into builder; this adds the P-256 group name and imports the result as an
// EVP_PKEY. selection is EVP_PKEY_PUBLIC_KEY or EVP_PKEY_KEYPAIR.
PKey keyFromData(OSSL_PARAM_BLD* builder, int selection)
{
    if (!OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0))
        fail("parameters");
    Params params(OSSL_PARAM_BLD_to_param(builder));
    PKeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1)
        fail("key context");
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(context.get(), &key, selection, params.get()) != 1)
        fail("key from data");
    return PKey(key);
}

} // namespace

// Holds the OpenSSL key behind the public class; it is shared by shared_ptr<const Key>, so copies
// of P256PublicKey reuse one EVP_PKEY.
struct P256PublicKey::Key {
    PKey pkey;
};

// Besides the OpenSSL key pair, keeps the 32 raw scalar bytes that raw() returns; the destructor
// wipes them when the last owner lets go.
struct P256PrivateKey::Key {
    PKey pkey;
    std::string scalar;
    ~Key() { OPENSSL_cleanse(scalar.data(), scalar.size()); }
};

std::string randomBytes(std::size_t count)
{
    std::string out(count, '\0');
    // A zero count returns the empty string without touching the random source.
    if (count > 0 && RAND_bytes(bytes(out), static_cast<int>(count)) != 1)
        fail("no secure random source");
    return out;
}

std::string sha256(std::string_view input)
{
    // SHA-256 always yields 32 bytes, so the output is sized up front and length is not read back.
    std::string out(32, '\0');
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), bytes(out), &length, EVP_sha256(), nullptr) != 1)
        fail("SHA-256");
    return out;
}

std::string hmacSHA256(std::string_view key, std::string_view message)
{
    std::string out(32, '\0');
    unsigned int length = 0;
    // For an empty key HMAC gets a pointer to this byte instead of the empty view's data pointer,
    // which may be null; the key length passed is still 0.
    static const unsigned char empty = 0;
    const unsigned char* keyBytes = key.empty() ? &empty : bytes(key);
    if (!HMAC(EVP_sha256(), keyBytes, static_cast<int>(key.size()), bytes(message), message.size(), bytes(out), &length))
        fail("HMAC-SHA256");
    return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b)
{
    // Only the length is compared openly; equal-length inputs go through CRYPTO_memcmp, whose time
    // does not depend on where the bytes differ. Empty inputs skip the call.
    if (a.size() != b.size())
        return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool hmacSHA256Verify(std::string_view key, std::string_view message, std::string_view tag)
{
    // Recomputes the tag and compares in constant time, so a wrong tag of the right length takes
    // as long to reject as a nearly right one.
    return constantTimeEqual(hmacSHA256(key, message), tag);
}

std::string hkdfSHA256(std::string_view inputKey, std::string_view salt, std::string_view info, std::size_t length)
{
    KDFContext context(EVP_KDF_CTX_new(hkdfAlgorithm()));
    if (!context)
        fail("HKDF context");
    // Five slots: digest, key, optional salt, optional info and the end marker.
    OSSL_PARAM params[5];
    std::size_t count = 0;
    char digest[] = "SHA256";
    params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
        const_cast<char*>(inputKey.data()), inputKey.size());
    // An absent salt is HKDF's zero-filled one, the same as an empty salt.
    if (!salt.empty())
        params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
            const_cast<char*>(salt.data()), salt.size());
    // Empty info is left out of the parameters, which gives the same output as a zero-length info.
    if (!info.empty())
        params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
            const_cast<char*>(info.data()), info.size());
    params[count] = OSSL_PARAM_construct_end();
    // The requested length sets the output size; HKDF-SHA256 allows at most 255 × 32 = 8160 bytes,
    // so a larger request makes the derive fail and throw.
    std::string out(length, '\0');
    if (EVP_KDF_derive(context.get(), bytes(out), length, params) != 1)
        fail("HKDF-SHA256");
    return out;
}

std::string aesGCMSeal(std::string_view key, std::string_view plaintext, std::string_view associatedData)
{
    // Draws a fresh 12-byte random nonce on each call, so sealing the same plaintext twice gives
    // different boxes.
    return aesGCMSeal(key, randomBytes(gcmNonceSize), plaintext, associatedData);
}

namespace {

// Appends nonce ‖ ciphertext ‖ tag to out, encrypting the pieces in order as one plaintext. For
// example, out holding a 5-byte header with pieces "ab" and "cde" grows to 5 + 12 + 5 + 16 = 38
// bytes: nonce at 5, ciphertext at 17, tag at 33.
void sealInto(std::string& out, std::string_view key, std::string_view nonce,
    std::initializer_list<std::string_view> pieces, std::string_view associatedData)
{
    // Checked before any OpenSSL call and thrown as std::invalid_argument rather than through
    // fail.
    if (key.size() != 32 || nonce.size() != gcmNonceSize)
        throw std::invalid_argument("AES-256-GCM takes a 32-byte key and a 12-byte nonce");
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || EVP_EncryptInit_ex(context.get(), aes256GCM(), nullptr, bytes(key), bytes(nonce)) != 1)
        fail("AES-GCM init");
    int length = 0;
    // Associated data goes in with a null output buffer before any plaintext, as GCM needs; empty
    // associated data is skipped.
    if (!associatedData.empty()
        && EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(associatedData), static_cast<int>(associatedData.size())) != 1)
        fail("AES-GCM associated data");
    std::size_t total = 0;
    for (std::string_view piece : pieces)
        total += piece.size();
    const std::size_t start = out.size();
    // One reservation covers the whole box; the resize then opens room behind the nonce, which the
    // cipher overwrites in place.
    out.reserve(start + gcmNonceSize + total + gcmTagSize);
    out.append(nonce);
    out.resize(start + gcmNonceSize + total + gcmTagSize);
    unsigned char* cipher = bytes(out) + start + gcmNonceSize;
    for (std::string_view piece : pieces) {
        // GCM is a stream mode, so each piece gives exactly as many bytes as it holds and cipher
        // can advance by the piece size; empty pieces are skipped.
        if (!piece.empty() && EVP_EncryptUpdate(context.get(), cipher, &length, bytes(piece), static_cast<int>(piece.size())) != 1)
            fail("AES-GCM encrypt");
        cipher += piece.size();
    }
    // Final writes no bytes for GCM; cipher now points at the last 16 bytes, where the tag is
    // written next.
    if (EVP_EncryptFinal_ex(context.get(), cipher, &length) != 1)
        fail("AES-GCM final");
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, gcmTagSize, cipher) != 1)
        fail("AES-GCM tag");
}

} // namespace

std::string aesGCMSeal(std::string_view key, std::string_view nonce, std::string_view plaintext,
    std::string_view associatedData)
{
    std::string out;
    sealInto(out, key, nonce, { plaintext }, associatedData);
    return out;
}

void aesGCMSealAppend(std::string& out, std::string_view key, std::initializer_list<std::string_view> plaintext,
    std::string_view associatedData)
{
    // The nonce is drawn here into a stack array instead of through randomBytes, then handed to
    // sealInto as a view.
    unsigned char nonce[gcmNonceSize];
    if (RAND_bytes(nonce, sizeof nonce) != 1)
        fail("no secure random source");
    sealInto(out, key, std::string_view(reinterpret_cast<const char*>(nonce), sizeof nonce), plaintext, associatedData);
}

std::optional<std::string> aesGCMOpen(std::string_view key, std::string_view combined, std::string_view associatedData)
{
    // Fewer than 28 bytes cannot hold a nonce and a tag; exactly 28 is an empty plaintext. Every
    // failure below is nullopt, never an exception.
    if (key.size() != 32 || combined.size() < gcmNonceSize + gcmTagSize)
        return std::nullopt;
    std::string_view nonce = combined.substr(0, gcmNonceSize);
    std::string_view cipher = combined.substr(gcmNonceSize, combined.size() - gcmNonceSize - gcmTagSize);
    // The tag is copied because EVP_CIPHER_CTX_ctrl takes a non-const pointer.
    std::string tag(combined.substr(combined.size() - gcmTagSize));
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || EVP_DecryptInit_ex(context.get(), aes256GCM(), nullptr, bytes(key), bytes(nonce)) != 1)
        return std::nullopt;
    int length = 0;
    if (!associatedData.empty()
        && EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(associatedData), static_cast<int>(associatedData.size())) != 1)
        return std::nullopt;
    // Decrypted bytes land in out before the tag is checked, so they must not be returned until
    // EVP_DecryptFinal_ex succeeds.
    std::string out(cipher.size(), '\0');
    if (!cipher.empty()
        && EVP_DecryptUpdate(context.get(), bytes(out), &length, bytes(cipher), static_cast<int>(cipher.size())) != 1)
        return std::nullopt;
    // The expected tag must be set before the final call, which is where GCM compares it.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, gcmTagSize, tag.data()) != 1)
        return std::nullopt;
    unsigned char finalBlock[16];
    if (EVP_DecryptFinal_ex(context.get(), finalBlock, &length) != 1) {
        // The plaintext of a box whose tag failed is wiped before it is dropped.
        OPENSSL_cleanse(out.data(), out.size());
        return std::nullopt;
    }
    return out;
}

// MARK: P-256

P256PublicKey::P256PublicKey(std::string x963, std::shared_ptr<const Key> key)
    : m_x963(std::move(x963))
    , m_key(std::move(key))
{
}

std::optional<P256PublicKey> P256PublicKey::parse(std::string_view x963)
{
    // Only the uncompressed form: 02/03 (compressed) and 06/07 (hybrid) are refused.
    if (x963.size() != p256PointSize || static_cast<unsigned char>(x963[0]) != 0x04)
        return std::nullopt;
    // Decodes the point and rejects the point at infinity or one off the curve before any key is
    // built from these bytes.
    Point point(EC_POINT_new(curve()));
    if (!point || EC_POINT_oct2point(curve(), point.get(), bytes(x963), x963.size(), nullptr) != 1
        || EC_POINT_is_at_infinity(curve(), point.get()) || EC_POINT_is_on_curve(curve(), point.get(), nullptr) != 1)
        return std::nullopt;
    // The key is imported from the same 65 bytes; the copy kept in m_x963 is what equality and
    // x963() use.
    ParamBuilder builder(OSSL_PARAM_BLD_new());
    if (!builder || !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, x963.data(), x963.size()))
        fail("parameters");
    auto key = std::make_shared<Key>();
    key->pkey = keyFromData(builder.get(), EVP_PKEY_PUBLIC_KEY);
    return P256PublicKey(std::string(x963), std::move(key));
}

bool P256PublicKey::isValidSignature(std::string_view rawSignature, std::string_view message) const
{
    // A signature that is not 64 bytes fails the conversion and is reported as invalid rather than
    // thrown.
    auto der = signatureRawToDER(rawSignature);
    if (!der)
        return false;
    MDContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, m_key->pkey.get(), nullptr) != 1)
        return false;
    // OpenSSL verifies the DER form; the SHA-256 of message is taken inside EVP_DigestVerify.
    return EVP_DigestVerify(context.get(), bytes(*der), der->size(), bytes(message), message.size()) == 1;
}

P256PrivateKey::P256PrivateKey(std::shared_ptr<const Key> key, P256PublicKey publicKey)
    : m_key(std::move(key))
    , m_public(std::move(publicKey))
{
}

P256PrivateKey P256PrivateKey::generate()
{
    // A random 32-byte string is a valid scalar but for a chance of about 2^-32.
    for (;;) {
        std::string candidate = randomBytes(p256ScalarSize);
        auto key = fromRaw(candidate);
        // The candidate is wiped once fromRaw has copied what it needs, whether it was accepted or
        // not.
        OPENSSL_cleanse(candidate.data(), candidate.size());
        if (key)
            return *key;
    }
}

std::optional<P256PrivateKey> P256PrivateKey::fromRaw(std::string_view scalar)
{
    if (scalar.size() != p256ScalarSize)
        return std::nullopt;
    // The scalar is loaded into the secure heap, and SecretNumber clears it when freed.
    SecretNumber d(BN_secure_new());
    if (!d || !BN_bin2bn(bytes(scalar), static_cast<int>(scalar.size()), d.get()))
        fail("scalar");
    // Zero and any value at or above the group order n are refused, so 1 ≤ d < n; this rare
    // rejection is what makes generate loop.
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(curve())) >= 0)
        return std::nullopt;
    Point point(EC_POINT_new(curve()));
    // The public point is d·G, computed here so the key pair imported below carries the matching
    // public half.
    if (!point || EC_POINT_mul(curve(), point.get(), d.get(), nullptr, nullptr, nullptr) != 1)
        fail("public point");
    std::string x963(p256PointSize, '\0');
    if (EC_POINT_point2oct(curve(), point.get(), POINT_CONVERSION_UNCOMPRESSED, bytes(x963), x963.size(), nullptr) != p256PointSize)
        fail("public point encoding");
    // Run back through parse, so the derived public key passes the same checks as one received
    // from a peer.
    auto publicKey = P256PublicKey::parse(x963);
    if (!publicKey)
        fail("derived public key");
    ParamBuilder builder(OSSL_PARAM_BLD_new());
    if (!builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get())
        || !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, x963.data(), x963.size()))
        fail("parameters");
    auto key = std::make_shared<Key>();
    key->pkey = keyFromData(builder.get(), EVP_PKEY_KEYPAIR);
    // The caller's 32 bytes, kept for raw() and wiped by Key's destructor.
    key->scalar = std::string(scalar);
    return P256PrivateKey(std::move(key), std::move(*publicKey));
}

std::string P256PrivateKey::raw() const
{
    // Returns a copy of the scalar; wiping that copy is left to the caller.
    return m_key->scalar;
}

std::string P256PrivateKey::sharedSecret(const P256PublicKey& peer) const
{
    PKeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key->pkey.get(), nullptr));
    if (!context || EVP_PKEY_derive_init(context.get()) != 1
        || EVP_PKEY_derive_set_peer(context.get(), peer.m_key->pkey.get()) != 1)
        fail("ECDH");
    std::size_t length = 0;
    // The first derive asks only for the size; P-256 ECDH must give 32 bytes, the x-coordinate,
    // else it throws.
    if (EVP_PKEY_derive(context.get(), nullptr, &length) != 1 || length != p256ScalarSize)
        fail("ECDH length");
    std::string out(length, '\0');
    if (EVP_PKEY_derive(context.get(), bytes(out), &length) != 1 || length != p256ScalarSize)
        fail("ECDH derive");
    return out;
}

std::string P256PrivateKey::sign(std::string_view message) const
{
    MDContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestSignInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, m_key->pkey.get(), nullptr) != 1)
        fail("ECDSA init");
    std::size_t length = 0;
    // The size from the first call is an upper bound for DER; the second call reports the real
    // length and the string is cut to it.
    if (EVP_DigestSign(context.get(), nullptr, &length, bytes(message), message.size()) != 1)
        fail("ECDSA length");
    std::string der(length, '\0');
    if (EVP_DigestSign(context.get(), bytes(der), &length, bytes(message), message.size()) != 1)
        fail("ECDSA sign");
    der.resize(length);
    // Converted to r ‖ s, the form isValidSignature takes back.
    auto raw = signatureDERToRaw(der);
    if (!raw)
        fail("ECDSA signature form");
    return *raw;
}

std::optional<std::string> signatureDERToRaw(std::string_view der)
{
    const unsigned char* cursor = bytes(der);
    Signature signature(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
    // d2i advances cursor over the bytes it used; requiring it to reach the end refuses trailing
    // data after a valid signature.
    if (!signature || cursor != bytes(der) + der.size())
        return std::nullopt;
    const BIGNUM* r = ECDSA_SIG_get0_r(signature.get());
    const BIGNUM* s = ECDSA_SIG_get0_s(signature.get());
    std::string out(p256SignatureSize, '\0');
    // r and s are each left-padded to 32 bytes; a value too large for 32 makes BN_bn2binpad return
    // -1 and the input is refused.
    if (BN_bn2binpad(r, bytes(out), 32) != 32 || BN_bn2binpad(s, bytes(out) + 32, 32) != 32)
        return std::nullopt;
    return out;
}

std::optional<std::string> signatureRawToDER(std::string_view raw)
{
    if (raw.size() != p256SignatureSize)
        return std::nullopt;
    // The first 32 bytes are r and the last 32 are s, read as big-endian numbers.
    BigNumber r(BN_bin2bn(bytes(raw), 32, nullptr));
    BigNumber s(BN_bin2bn(bytes(raw) + 32, 32, nullptr));
    Signature signature(ECDSA_SIG_new());
    if (!r || !s || !signature || ECDSA_SIG_set0(signature.get(), r.get(), s.get()) != 1)
        fail("ECDSA signature");
    // ECDSA_SIG_set0 took ownership of r and s on success, so the unique_ptrs let go of them to
    // avoid a double free.
    r.release();
    s.release();
    unsigned char* der = nullptr;
    int length = i2d_ECDSA_SIG(signature.get(), &der);
    if (length <= 0)
        return std::nullopt;
    std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    // The DER buffer was allocated by i2d_ECDSA_SIG and is freed once copied into out.
    OPENSSL_free(der);
    return out;
}

} // namespace zephra::synccrypto
