/*
 * Loads a PEM certificate and its key from disk into one TlsIdentity, stopping at the first step
 * that fails and returning that step's message instead.
 */
#include "dashboard/TlsFiles.h"

#include <QFile>
#include <QSslSocket>

namespace dashboard {

std::variant<TlsIdentity, std::string> ReadTlsIdentity(const std::string& certificateFile,
                                                       const std::string& privateKeyFile) {
    if (!QSslSocket::supportsSsl()) return std::string("this system's Qt has no TLS");
    QFile certFile(QString::fromStdString(certificateFile));
    if (!certFile.open(QIODevice::ReadOnly))
        return "cannot read the certificate " + certificateFile;
    const QSslCertificate certificate(&certFile, QSsl::Pem);
    if (certificate.isNull()) return "no PEM certificate in " + certificateFile;
    QFile keyFile(QString::fromStdString(privateKeyFile));
    if (!keyFile.open(QIODevice::ReadOnly)) return "cannot read the private key " + privateKeyFile;
    const QByteArray pem = keyFile.readAll();
    // QSslKey has to be told the algorithm, so the bytes are tried as RSA and then as EC. They are
    // read once into `pem` because the second try needs them from the start again.
    QSslKey key(pem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull()) key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) return "no PEM private key in " + privateKeyFile;
    return TlsIdentity{certificate, key};
}

} // namespace dashboard
