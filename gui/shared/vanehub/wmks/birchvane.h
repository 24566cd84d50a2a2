#pragma once
// The WMKS console worker: a Qt WebEngine view over our own viewer page, whose engine
// script speaks to the console endpoint over a secure WebSocket on port 443 (the README
// says which endpoints that is). Include only from the sources of this folder and its
// tests: it pulls in WebEngine headers.

#include "birchvane/birchvane_export.h"
#include "gui/shared/vanehub/worker.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

class QWebEngineCertificateError;
class QWebEngineProfile;

namespace RemoteAccess {

// The viewer page's certificate gate. Despite its name it ignores nothing: a certificate
// error is let through only for the certificate the user pinned for that host (SHA-256
// of the leaf); every other one is refused and announced. Console messages reach the log
// without the page's query and without the ticket.
class IgnoreSslErrorsWebPage : public QWebEnginePage
{
    Q_OBJECT

public:
    IgnoreSslErrorsWebPage(QWebEngineProfile* profile, QObject* parent);
    ~IgnoreSslErrorsWebPage() override;

    // Text that never reaches the log (the console ticket).
    void setSecret(const QString& secret) { _secret = secret; }
    // `message` with the secret and every WebSocket ticket path taken out.
    QString redacted(QString message) const;

Q_SIGNALS:
    // `changed`: another certificate is pinned for the host.
    void certificateRefused(QString host, QByteArray sha256, bool changed);

protected:
    bool certificateError(const QWebEngineCertificateError& error) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceID) override;

private:
    QString _secret;
};

// Created from its registered meta-object (display type 2, needs OpenGL). Owns its web
// view until the close deletes it; while a console view shows the web view it is that
// view's child too, and whichever goes first, the other does not delete it again. Each
// worker has its own off-the-record profile: no history, cache or cookies on disk. GUI
// thread only.
class BIRCHVANE_EXPORT Birchvane : public Worker
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit Birchvane(QObject* parent = nullptr);
    ~Birchvane() override;

    static RemoteDisplayType type() { return RemoteDisplayType::Wmks; }

    // A widget display over the web view; the caller owns it.
    Display* createDisplay() override;

    // The viewer page's address for a console record: host, ticket and keymap
    // percent-encoded (RFC 3986 unreserved characters only stay as they are).
    static QUrl viewerUrl(const RemoteDisplayInfo& info);

    // Null once closed, or once the view that held it was destroyed.
    QWebEngineView* webView() const { return _webView; }
    QWebEngineProfile* profile() const { return _profile; }
    // The state the page last reported: "connecting", "connected", "failed", "closed".
    QString pageState() const { return _pageState; }
    // Pins the certificate this console's host was last refused for (a first-seen one,
    // never one that replaces a pin) and loads the page again.
    bool trustRefusedCertificate();

Q_SIGNALS:
    void certificateRefused(QString host, QString fingerprint, bool changed);

protected Q_SLOTS:
    void _openConnectionSlot();
    void _closeConnectionSlot();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _pageStateChanged(const QString& title);
    void _certificateRefusedSlot(const QString& host, const QByteArray& sha256, bool changed);
    void _showCertificateBar(const QString& text, bool offerTrust);
    void _placeCertificateBar();

    QPointer<QWebEngineView> _webView;
    QWebEngineProfile* _profile = nullptr;
    QPointer<QWidget> _certificateBar;
    QString _pageState;
    QString _refusedHost;
    QByteArray _refusedDigest;
    bool _refusedChanged = false;
    // One report per attempt: the page's end, a refused certificate and a failed load
    // of the same attempt tell one story.
    bool _reported = false;
};

} // namespace RemoteAccess
