/*
 * Runs the openssl command to write a self-signed certificate and key into the caller's folder,
 * then loads both files into Qt's types. Each failure returns early or ends with a text in error,
 * so callers check that before using the rest.
 */
#include "tests/dashboard/TestCertificate.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace test {

MadeCertificate MakeTestCertificate(const QTemporaryDir& folder) {
    MadeCertificate made;
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
        made.noOpenssl = true;
        made.error = "openssl is not installed: no test certificate";
        return made;
    }
    if (!folder.isValid()) {
        made.error = "no temporary folder for the certificate";
        return made;
    }
    QProcess make;
    // With -nodes the key is written unencrypted, so it reads back without a passphrase.
    make.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                         folder.filePath("key.pem"), "-out", folder.filePath("cert.pem")});
    // A false wait covers both a program that never started and one still running after two
    // minutes.
    if (!make.waitForFinished(120000) || make.exitCode() != 0) {
        made.error = "openssl failed: " + make.readAllStandardError().toStdString();
        return made;
    }
    QFile certFile(folder.filePath(QStringLiteral("cert.pem")));
    QFile keyFile(folder.filePath(QStringLiteral("key.pem")));
    // A file that does not open leaves its member null, which the check below reports.
    if (certFile.open(QIODevice::ReadOnly))
        made.certificate = QSslCertificate(&certFile, QSsl::Pem);
    if (keyFile.open(QIODevice::ReadOnly))
        made.key = QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
    if (made.certificate.isNull() || made.key.isNull())
        made.error = "openssl made no certificate and key that read back";
    return made;
}

} // namespace test
