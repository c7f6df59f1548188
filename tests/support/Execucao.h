#pragma once

#include "ui/uprincipal.h"

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

// A click on Start or Test begins a run and returns at once; this one waits,
// as a person watching the window would, until the run has ended.
inline bool ClicarEAguardar(TFrmPrincipal &XJanela, QAbstractButton *XBotao, int XMs = 300000)
{
    QSignalSpy TmpFim(&XJanela, &TFrmPrincipal::ExecucaoTerminada);
    QTest::mouseClick(XBotao, Qt::LeftButton);
    return !TmpFim.isEmpty() || TmpFim.wait(XMs);
}

// Calls XAcao from the event handling that follows the log line starting
// with XPrefixo, as a user's click would be.
inline void AoVerLinha(TFrmPrincipal &XJanela, const QString &XPrefixo, std::function<void()> XAcao)
{
    auto Feito = std::make_shared<bool>(false);
    QObject::connect(XJanela.MemStatus, &QPlainTextEdit::textChanged, &XJanela, [&XJanela, XPrefixo, XAcao, Feito] {
        if (*Feito || !XJanela.MemStatus->toPlainText().contains(u'\n' + XPrefixo))
            return;
        *Feito = true;
        QMetaObject::invokeMethod(&XJanela, XAcao, Qt::QueuedConnection);
    });
}
