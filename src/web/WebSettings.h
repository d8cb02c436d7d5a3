#pragma once

#include <QString>
#include <optional>

class SettingsStore;

// The web page's settings, store section "Veeb". Off until switched on; loopback only without HTTPS.
struct WebSettings {
    static constexpr int DefaultPort = 8080;

    bool enabled = false;
    QString address = QStringLiteral("127.0.0.1");
    int port = DefaultPort;
    QString certFile;
    QString keyFile;
    // makePasswordHash's text; empty: no password set, so nobody logs in.
    QString passwordHash;

    bool operator==(const WebSettings&) const = default;

    // HTTPS when both the certificate and its key are named.
    bool https() const { return !certFile.isEmpty() && !keyFile.isEmpty(); }
    // Why the server must not listen with these settings; nothing when it may.
    std::optional<QString> refusal() const;

    static WebSettings load(SettingsStore& store);
    // Every key, the hash included; false when the store did not take one.
    bool save(SettingsStore& store) const;
};
