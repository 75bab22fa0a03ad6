// Test helpers: a frame notifier that records what the dialogs tell the frame.
#pragma once

#include <QCoreApplication>
#include <QStringList>

#include "ui/frame_notifier.h"

class CFrameRecorder : public CFrameNotifier {
  public:
    CFrameRecorder() {
        connect(this, &CFrameNotifier::ComponentChanged, this,
                [this](const QString& name) { m_seen << "changed " + name; });
    }
    // What was told, once the event loop has delivered it.
    QStringList Take() {
        QCoreApplication::sendPostedEvents(this);
        QStringList out;
        out.swap(m_seen);
        return out;
    }

  private:
    QStringList m_seen;
};
