#include "ui/Controles.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QTabBar>

TShape::TShape(QWidget *Parent) : QWidget(Parent) {}

void TShape::SetBrushColor(const QColor &XCor)
{
    if (FCor == XCor)
        return;
    FCor = XCor;
    update();
}

void TShape::paintEvent(QPaintEvent *)
{
    QPainter Painter(this);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setPen(QPen(Qt::black, 1));
    Painter.setBrush(FCor);
    Painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void TComboCloseUp::hidePopup()
{
    // Qt also calls this when the control is disabled: only a list that was
    // open has closed.
    const bool Aberta = view() && view()->isVisible();
    QComboBox::hidePopup();
    if (!Aberta)
        return;
    // Queued: the chosen item is copied into the edit text after hidePopup.
    QMetaObject::invokeMethod(this, &TComboCloseUp::closeUp, Qt::QueuedConnection);
}

void TStatusBar::mouseDoubleClickEvent(QMouseEvent *Event)
{
    QStatusBar::mouseDoubleClickEvent(Event);
    emit doubleClicked();
}

namespace {

class TTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;

protected:
    QSize tabSizeHint(int Index) const override
    {
        QSize Size = QTabBar::tabSizeHint(Index);
        Size.setWidth(100);
        return Size;
    }
};

} // namespace

TPageControl::TPageControl(QWidget *Parent) : QTabWidget(Parent)
{
    setTabBar(new TTabBar(this));
}

QValidator::State TLowerCaseValidator::validate(QString &Input, int &) const
{
    Input = Input.toLower();
    return Acceptable;
}
