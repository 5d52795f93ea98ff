#pragma once

#include <string>

namespace corvane::catalogue {

// Writes a self-signed certificate (SAN 127.0.0.1, localhost, ::1, and catalogue.test for
// tests that reach it as a remote host through a tunnelling proxy) and its key as PEM
// files unless both exist. Returns an error text, empty on success.
std::string ensure_certificate(const std::string& cert_path, const std::string& key_path);

}  // namespace corvane::catalogue
