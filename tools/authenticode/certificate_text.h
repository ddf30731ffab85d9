// Certificates as text, both ways, without a crypto library: a distinguished name printed in the
// RFC 2253 form, and the DER certificates of a PEM file. The two implementations of the signature
// check print signers and read CA files through these, so that they name a signer alike and take
// the same certificates from one file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace exestub::tool {

// The X.501 Name in the `size` bytes at `der` (a SEQUENCE of RDN SETs), in the RFC 2253 form:
// the last RDN first, RDNs joined by ",", the attributes of one RDN by "+", the last first (as
// OpenSSL's RFC 2253 printing has them), an empty RDN as nothing; known attribute types
// by their short names (CN, O, OU, C, L, ST, emailAddress, ...), others dotted with the value as
// "#" and its DER in hex; string values as UTF-8 with ",+\"\\<>;", a leading "#" or blank and a
// trailing blank escaped by a backslash, and control characters and bytes above 0x7F as "\XX".
// "?" when the bytes are not a Name.
[[nodiscard]] std::string FormatDistinguishedName(const uint8_t* der, size_t size);

enum class PemRead { kOk, kNoCertificate, kMalformed };

// The DER certificates of the "-----BEGIN CERTIFICATE-----" blocks in `text`, in order; other
// blocks and text between blocks are skipped. kMalformed for a block without its end line or with
// a byte outside base64.
[[nodiscard]] PemRead ReadPemCertificates(const std::string& text,
                                          std::vector<std::vector<uint8_t>>* certificates);

}  // namespace exestub::tool
