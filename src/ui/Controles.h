#pragma once

// Small controls the window needs and Qt does not have as such.

#include <QColor>
#include <QComboBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QValidator>
#include <QWidget>

// A filled circle (ellipse) in one fill colour.
class TShape : public QWidget {
    Q_OBJECT
public:
    explicit TShape(QWidget *Parent = nullptr);
    QColor BrushColor() const { return FCor; }
    void SetBrushColor(const QColor &XCor);

protected:
    void paintEvent(QPaintEvent *Event) override;

private:
    QColor FCor = Qt::white;
};

// A push button with an integer tag.
class TTagButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
    int Tag = 0;
};

// An editable drop-down list that reports when its list has closed, after
// the chosen entry has reached the edit text.
class TComboCloseUp : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void hidePopup() override;

signals:
    void closeUp();
};

// A status bar that reports double-clicks.
class TStatusBar : public QStatusBar {
    Q_OBJECT
public:
    using QStatusBar::QStatusBar;

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent *Event) override;
};

// Tabbed pages whose tabs are all 100 px wide.
class TPageControl : public QTabWidget {
    Q_OBJECT
public:
    explicit TPageControl(QWidget *Parent = nullptr);
};

// Forces the input to lower case as it is typed.
class TLowerCaseValidator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString &Input, int &Pos) const override;
};
