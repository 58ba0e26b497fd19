#include "ostrel/trust/KestorTlsTrust.h"

#include <QSslCertificate>
#include <QUrl>
#include <QWebEngineCertificateError>

namespace ostrel::tessan::KestorTlsTrust {

bool isOverridableWebError(int type)
{
    // The engine's names for the request errors a pin may override: an issuer not trusted here
    // (self-signed, privately issued) and a name other than the host's.
    switch (type) {
    case QWebEngineCertificateError::CertificateAuthorityInvalid:
    case QWebEngineCertificateError::CertificateCommonNameInvalid:
        return true;
    default:
        return false;
    }
}

bool acceptsWebCertificate(int type, bool overridable, const QUrl &url, const QSslCertificate &first)
{
    if (!overridable || !isOverridableWebError(type) || !isPinned(url, first))
        return false;
    // The engine names one error only, an unknown issuer before an expiry: what no pin may
    // override is read off the certificate itself.
    return unpinnableErrors(first, url.host(QUrl::FullyDecoded)).isEmpty();
}

} // namespace ostrel::tessan::KestorTlsTrust
