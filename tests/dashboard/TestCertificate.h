#pragma once

// A throw-away certificate for the dashboard's TLS tests.

#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>

#include <string>

namespace test {

struct MadeCertificate {
    bool noOpenssl = false;      // the test is skipped: nothing to make it with
    std::string error;           // why it could not be made; "" when it was
    QSslCertificate certificate; // as read back from cert.pem, for a client to trust
    QSslKey key;                 // as read back from key.pem, for a server to serve with
};

// A self-signed certificate for 127.0.0.1 and its RSA key, made with openssl in `folder` as
// cert.pem and key.pem, and read back.
MadeCertificate MakeTestCertificate(const QTemporaryDir& folder);

} // namespace test
