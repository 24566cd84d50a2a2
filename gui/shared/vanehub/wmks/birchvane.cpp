/*
 * Shows a WMKS console in a web view and lets a certificate error pass only for a pinned
 * certificate. Opening loads the viewer page with host, ticket and keymap in its address; the page
 * reports back through its title, and failures become connectionError signals. A refused
 * certificate is remembered, signalled and shown in a bar over the view, from which a first-seen
 * one can be pinned and the page loaded again. The refusal must arrive before the page's failure
 * title, because the stored digest selects the error text. Closing deletes the view, and later
 * opens then do nothing.
 */
#include "gui/shared/vanehub/wmks/birchvane.h"

#include "gui/shared/vanehub/display.h"
#include "gui/shared/vanehub/wmks/certificatepins.h"

#include <QDebug>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QWebEngineCertificateError>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace RemoteAccess {

namespace {

// Registration happens during static initialisation; the worker is later built through its
// meta-object, which is why the constructor is Q_INVOKABLE.
const WorkerRegistrar birchvaneRegistrar(Birchvane::type(), {Birchvane::staticMetaObject, true});

constexpr int ConsolePort = 443;

// Percent-encoding yields plain ASCII, so Latin-1 loses nothing: "a+b/c" becomes "a%2Bb%2Fc". The
// viewer address and the log redaction share this function, so the encoded ticket is recognised in
// the form it was sent.
QString encoded(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

} // namespace

IgnoreSslErrorsWebPage::IgnoreSslErrorsWebPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent)
{}

IgnoreSslErrorsWebPage::~IgnoreSslErrorsWebPage() = default;

QString IgnoreSslErrorsWebPage::redacted(QString message) const
{
    // Replacing an empty string would insert the marker between all characters, so an unset secret
    // is skipped.
    if (!_secret.isEmpty()) {
        message.replace(_secret, QStringLiteral("<ticket>"));
        message.replace(encoded(_secret), QStringLiteral("<ticket>"));
    }
    // Matches up to the next whitespace or quote, so it also removes tickets other than the stored
    // secret: "/ticket/abc?x=1 failed" becomes "/ticket/<ticket> failed".
    static const QRegularExpression ticketPath(QStringLiteral("/ticket/[^\\s'\"]*"));
    message.replace(ticketPath, QStringLiteral("/ticket/<ticket>"));
    return message;
}

bool IgnoreSslErrorsWebPage::certificateError(const QWebEngineCertificateError& error)
{
    const QUrl url = error.url();
    const QString host = url.host();
    const QList<QSslCertificate> chain = error.certificateChain();
    // The first certificate of the chain is the server's own. An empty chain gives an empty
    // digest, which can never count as pinned.
    const QByteArray digest = chain.isEmpty() ? QByteArray() : chain.first().digest(QCryptographicHash::Sha256);
    // Pins apply to port 443 only. An address without a port counts as 443, while host:8443 stays
    // Unknown whatever is pinned for that host.
    const CertificatePins::Verdict verdict = digest.isEmpty() || url.port(ConsolePort) != ConsolePort
        ? CertificatePins::Verdict::Unknown
        : CertificatePins::check(host, digest);
    // Returning true tells the engine to carry on despite the error. A pin alone is not enough:
    // the engine must also class the error as overridable.
    if (verdict == CertificatePins::Verdict::Pinned && error.isOverridable())
        return true;
    // The address holds the ticket: only the host goes to the log.
    qWarning().noquote() << QStringLiteral("WMKS console: certificate of %1 refused (%2)")
                                .arg(host, error.errorDescription());
    Q_EMIT certificateRefused(host, digest, verdict == CertificatePins::Verdict::Changed);
    return false;
}

void IgnoreSslErrorsWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                                      int lineNumber, const QString& sourceID)
{
    Q_UNUSED(level);
    // The source is the page address, whose query holds the ticket.
    const QString source = QUrl(sourceID).adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    qDebug().noquote() << QStringLiteral("WMKS page: %1 (%2:%3)").arg(redacted(message), source).arg(lineNumber);
}

Birchvane::Birchvane(QObject* parent)
    : Worker(parent)
    , _webView(new QWebEngineView)
    , _profile(new QWebEngineProfile(this))
{
    // Both slots are driven by the base class signals, so the worker creates no viewer page until
    // openConnection is emitted.
    connect(this, &Worker::openConnection, this, &Birchvane::_openConnectionSlot);
    connect(this, &Worker::closeConnection, this, &Birchvane::_closeConnectionSlot);
    // The filter lets the certificate bar follow the view's size, as no layout manages the bar.
    _webView->installEventFilter(this);
}

Birchvane::~Birchvane()
{
    // A worker that goes without a close still frees its web view (whoever shows it);
    // its pages go before the profile they use, a child of this worker.
    delete _webView.data();
}

Display* Birchvane::createDisplay() { return new WidgetDisplay(_webView, nullptr); }

QUrl Birchvane::viewerUrl(const RemoteDisplayInfo& info)
{
    // One multi-argument arg(): an encoded "%3A" must not be read as a place marker.
    return QUrl(QStringLiteral("qrc:///static/viewer.html?url=%1&ticket=%2&keymap=%3")
                    .arg(encoded(info.host), encoded(info.password), encoded(info.keymap)),
                QUrl::TolerantMode);
}

bool Birchvane::trustRefusedCertificate()
{
    // An empty digest means nothing is waiting for trust: no refusal yet, no certificate supplied,
    // already trusted, or connected since.
    if (_refusedDigest.isEmpty() || _refusedChanged || !_webView || !_webView->page())
        return false;
    // The pin must be stored before the reload, since the new attempt checks its certificate
    // against it.
    CertificatePins::pin(_refusedHost, _refusedDigest);
    qDebug().noquote() << QStringLiteral("WMKS console: certificate %1 trusted for %2")
                              .arg(fingerprintText(_refusedDigest), _refusedHost);
    // Clearing the digest makes a second call return false, and keeps this refusal out of the next
    // attempt's error text.
    _refusedDigest.clear();
    if (_certificateBar)
        _certificateBar->deleteLater();
    // The reload is a new attempt, so its failure may be reported again.
    _reported = false;
    _webView->page()->load(viewerUrl(_info));
    return true;
}

void Birchvane::_openConnectionSlot()
{
    // A view without our page still returns a default QWebEnginePage, so the cast tells whether
    // the console was already opened. A repeated open keeps the running page.
    if (!_webView || qobject_cast<IgnoreSslErrorsWebPage*>(_webView->page()))
        return;
    qDebug().noquote() << QStringLiteral("WMKS console: opening %1").arg(_info.host);
    auto* page = new IgnoreSslErrorsWebPage(_profile, _webView);
    // The secret and the connections are set before load(), so no early message, title or refusal
    // is missed.
    page->setSecret(_info.password);
    connect(page, &QWebEnginePage::titleChanged, this, &Birchvane::_pageStateChanged);
    connect(page, &IgnoreSslErrorsWebPage::certificateRefused, this, &Birchvane::_certificateRefusedSlot);
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        // The page title may already have reported this failure; whichever comes first sets the
        // flag and silences the other.
        if (!ok && !_reported) {
            _reported = true;
            Q_EMIT connectionError(tr("The WMKS viewer page could not be loaded"));
        }
    });
    page->load(viewerUrl(_info));
    // Never shown as a window of its own: the console's view embeds it.
    _webView->setPage(page);
}

void Birchvane::_closeConnectionSlot()
{
    // The view still exists while directly connected receivers run. Deleting it afterwards nulls
    // the QPointer, so the destructor's delete does nothing.
    Q_EMIT connectionEnded();
    delete _webView.data();
}

void Birchvane::_pageStateChanged(const QString& title)
{
    // Ordinary page titles are ignored. The prefix is five characters long, so "wmks:failed"
    // leaves "failed" as the state.
    if (!title.startsWith(QLatin1String("wmks:")))
        return;
    _pageState = title.mid(5);
    if (_pageState == QLatin1String("connecting") || _pageState == QLatin1String("connected")) {
        if (_pageState == QLatin1String("connected")) {
            // Only a working connection clears the old refusal and allows a new report;
            // "connecting" leaves both untouched.
            _reported = false;
            _refusedDigest.clear();
        }
        return;
    }
    if (_reported)
        return;
    _reported = true;
    // A remembered refusal takes precedence over the state, since it explains the failure better
    // than "failed" or "closed" would.
    if (!_refusedDigest.isEmpty()) {
        Q_EMIT connectionError(
            _refusedChanged ? tr("The certificate of %1 differs from the one trusted for it: the console was refused")
                                  .arg(_refusedHost)
                            : tr("The certificate of %1 is not trusted (SHA-256 %2)")
                                  .arg(_refusedHost, fingerprintText(_refusedDigest)));
    } else if (_pageState == QLatin1String("failed")) {
        Q_EMIT connectionError(tr("Cannot connect to the WMKS console on %1").arg(_info.host));
    } else {
        Q_EMIT connectionError(tr("The WMKS console on %1 closed the connection").arg(_info.host));
    }
}

void Birchvane::_certificateRefusedSlot(const QString& host, const QByteArray& sha256, bool changed)
{
    // Kept for the error text and for trustRefusedCertificate(), which may run much later; a newer
    // refusal overwrites the older one.
    _refusedHost = host;
    _refusedDigest = sha256;
    _refusedChanged = changed;
    const QString fingerprint = fingerprintText(sha256);
    Q_EMIT certificateRefused(host, fingerprint, changed);
    if (changed)
        _showCertificateBar(
            tr("The certificate of %1 is not the one trusted for it (SHA-256 %2). The console was refused.")
                .arg(host, fingerprint),
            false);
    else
        _showCertificateBar(tr("The certificate of %1 is not trusted (SHA-256 %2).").arg(host, fingerprint),
                            !sha256.isEmpty());
}

void Birchvane::_showCertificateBar(const QString& text, bool offerTrust)
{
    if (!_webView)
        return;
    // A repeated refusal replaces the bar instead of stacking another; deleting null is harmless
    // after a dismissal.
    delete _certificateBar.data();
    // A strip over the console, not a dialog: nothing blocks the main window.
    auto* bar = new QFrame(_webView);
    bar->setObjectName(QStringLiteral("wmksCertificateBar"));
    bar->setAutoFillBackground(true);
    bar->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QHBoxLayout(bar);
    auto* label = new QLabel(text, bar);
    // The text contains a host name, so it is shown literally and never interpreted as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    if (offerTrust) {
        auto* trust = new QPushButton(tr("Trust this certificate"), bar);
        trust->setObjectName(QStringLiteral("wmksTrustCertificate"));
        connect(trust, &QPushButton::clicked, this, &Birchvane::trustRefusedCertificate);
        layout->addWidget(trust);
    }
    auto* dismiss = new QPushButton(tr("Dismiss"), bar);
    // The bar deletes itself and the QPointer turns null, so later resizes skip it. The remembered
    // refusal stays.
    connect(dismiss, &QPushButton::clicked, bar, &QObject::deleteLater);
    layout->addWidget(dismiss);
    _certificateBar = bar;
    _placeCertificateBar();
    // A child added to an already visible parent stays hidden until shown; raise() then puts it
    // above the web content.
    bar->show();
    bar->raise();
}

void Birchvane::_placeCertificateBar()
{
    // Spans the full width at the top, as tall as the layout asks for.
    if (_certificateBar && _webView)
        _certificateBar->setGeometry(0, 0, _webView->width(), _certificateBar->sizeHint().height());
}

bool Birchvane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _webView && event->type() == QEvent::Resize)
        _placeCertificateBar();
    // The resize is only observed; passing it on lets the view handle it as usual.
    return Worker::eventFilter(watched, event);
}

} // namespace RemoteAccess
