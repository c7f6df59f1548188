#pragma once

#include "ui/uprincipal.h"

#include <QAbstractButton>
#include <QSignalSpy>
#include <QTest>

// A click on Start or Test begins a run and returns at once; this one waits,
// as a person watching the window would, until the run has ended.
inline bool ClicarEAguardar(TFrmPrincipal &XJanela, QAbstractButton *XBotao, int XMs = 300000)
{
    QSignalSpy TmpFim(&XJanela, &TFrmPrincipal::ExecucaoTerminada);
    QTest::mouseClick(XBotao, Qt::LeftButton);
    return !TmpFim.isEmpty() || TmpFim.wait(XMs);
}
