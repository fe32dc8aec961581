#pragma once

#include <QSslCertificate>
#include <QSslKey>

#include <string>
#include <variant>

namespace dashboard {

// A certificate and its private key, as the listener serves TLS with them.
struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey key;
};

// The PEM certificate and private key (RSA or EC) in these files, or why they cannot serve
// ("cannot read the certificate ...", "no PEM private key in ...", "this system's Qt has no
// TLS").
std::variant<TlsIdentity, std::string> ReadTlsIdentity(const std::string& certificateFile,
                                                       const std::string& privateKeyFile);

} // namespace dashboard
