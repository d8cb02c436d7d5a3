/*
 * Checks, loads and stores the web server's settings. load() fills a WebSettings from the store,
 * trimming each value and putting defaults in place of a blank address or an unreadable port, but
 * it does not judge the result. refusal() does that separately and returns a user-facing text for
 * the first rule broken, so settings can be loaded and saved even when they may not be served.
 */
#include "WebSettings.h"

#include "MailAccount.h"
#include "SettingsStore.h"
#include "StoreKeys.h"

std::optional<QString> WebSettings::refusal() const
{
    if (port < 1 || port > 65535)
        return QStringLiteral("Veebiserveri port peab olema 1 kuni 65535, mitte %1.").arg(port);
    if (address.trimmed().isEmpty())
        return QStringLiteral("Veebiserveri aadress on tühi.");
    if (certFile.isEmpty() != keyFile.isEmpty())
        return QStringLiteral("HTTPS-i jaoks on vaja nii sertifikaati (CertFile) kui võtit (KeyFile).");
    // The pair check above has passed, so no HTTPS here means both file names are empty, not just
    // one.
    if (!https() && !isLoopbackHost(address.trimmed()))
        return QStringLiteral("Veebiserver ei kuula aadressil %1: ilma HTTPS-ita (CertFile ja KeyFile) kuulatakse "
                              "ainult selle arvuti aadressil 127.0.0.1, sest parool ja käsud liiguksid võrgus "
                              "krüpteerimata.")
            .arg(address);
    return std::nullopt;
}

WebSettings WebSettings::load(SettingsStore& store)
{
    WebSettings s;
    const auto read = [&store](const QString& key, const QString& fallback = {}) {
        return store.read(Sections::Web, key, fallback).trimmed();
    };
    s.enabled = read(WebKeys::Enabled) == QLatin1String("1");
    s.address = read(WebKeys::Address, s.address);
    // A stored address of spaces only trims to empty, so the default is put back here.
    if (s.address.isEmpty())
        s.address = QStringLiteral("127.0.0.1");
    bool ok = false;
    // "70000" converts and is kept for refusal() to reject; a number too large for int fails to
    // convert, as a word does, and gives 8080.
    const int port = read(WebKeys::Port).toInt(&ok);
    // a port that is no number reads as the default; one out of range is refused when listening
    s.port = ok ? port : DefaultPort;
    s.certFile = read(WebKeys::CertFile);
    s.keyFile = read(WebKeys::KeyFile);
    s.passwordHash = read(WebKeys::PasswordHash);
    return s;
}

bool WebSettings::save(SettingsStore& store) const
{
    bool ok = store.write(Sections::Web, WebKeys::Enabled, enabled ? QStringLiteral("1") : QStringLiteral("0"));
    // The write stands left of &&, so it runs even after an earlier one failed; one failure still
    // makes the result false.
    ok = store.write(Sections::Web, WebKeys::Address, address) && ok;
    ok = store.write(Sections::Web, WebKeys::Port, QString::number(port)) && ok;
    ok = store.write(Sections::Web, WebKeys::CertFile, certFile) && ok;
    ok = store.write(Sections::Web, WebKeys::KeyFile, keyFile) && ok;
    ok = store.write(Sections::Web, WebKeys::PasswordHash, passwordHash) && ok;
    return ok;
}
