// The MD5 message digest (RFC 1321), which CHAP's MD5 algorithm (RFC 1994)
// takes the response from.
#pragma once

#include <string>

namespace modem {

// The 16 bytes of the digest of message.
std::string Md5(const std::string &message);

}  // namespace modem
