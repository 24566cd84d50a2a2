#pragma once
// Widgets that show names of any length (users', groups', entries'): they ask for room for
// a few dozen characters, never for the whole of a long name, show it elided in the middle
// to the room they have, and the whole name in their tool tip. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QComboBox>
#include <QLabel>

namespace Qsv {

// A chooser of names; its list is as wide as its names, within the screen.
class CORVANELGUI_EXPORT ElidingComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit ElidingComboBox(QWidget* parent = nullptr);

    // Makes a plain chooser of names ask for room for a few dozen characters, elide them
    // in its list and show the current one whole in its tool tip.
    static void fitNames(QComboBox* box);

    // What the closed box shows of the current text in its room now.
    QString shownText() const;
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect _textRect() const;
};

// A line of plain text holding a name.
class CORVANELGUI_EXPORT ElidingLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidingLabel(QWidget* parent = nullptr);

    // The whole text; what the label shows is it, its end elided to the label's width
    // (to the room it asks for until it is laid out).
    void setFullText(const QString& text);
    QString fullText() const { return _full; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // A text elided in the middle to at most `width` pixels of `metrics` (a name in a tab
    // or in a line of words).
    static QString elided(const QString& text, const QFontMetrics& metrics, int width);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _elide();
    QString _full;
};

} // namespace Qsv
