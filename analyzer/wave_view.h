// CWaveViewWnd: one recording of the logic analyzer, four channels of two-level samples on a
// black background with a time grid, the trigger marker, horizontal scrolling, zoom (the two
// steps, to fit, and about the mouse with Ctrl+wheel) and two cursors: the measuring cursor A of
// a left click and cursor B of a Shift+click, with the time between them. It never talks to the
// device: the sampling strip fills its record. Its context menu exports the shown recording
// (VCD, CSV) and saves the view with the channel names as an image. User-interface thread only.
#pragma once

#include <QByteArray>
#include <QFont>
#include <QStringList>
#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "analyzer/wave_cursor.h"
#include "analyzer/wave_export.h"
#include "analyzer/wave_layout.h"

class QScrollBar;

class CWaveViewWnd : public QWidget {
    Q_OBJECT
  public:
    explicit CWaveViewWnd(QWidget* parent = nullptr);
    ~CWaveViewWnd() override;

    // Places the view in its parent with a fresh zero-filled record of 2048 samples, period 1 us
    // and the trigger at 0, and sets the scroll range.
    void CreateView(QWidget* parent, const QRect& rect);

    // Replaces the record: bytes beyond the capacity are dropped and the rest of the buffer is
    // cleared; samples is clamped to the capacity. A record of another sample count sets the
    // scroll range anew. The cursors stay where they are in time while the record still reaches
    // them. Repaints.
    void SetRecord(const QByteArray& bits, int samples, int triggerPos, double periodUs);
    // A whole recording with its names.
    void ShowRecording(const wave::Recording& r);
    // The sample points the channels show, in channel order (names in exports).
    void SetChannelNames(const QStringList& names);

    void ZoomIn();
    void ZoomOut();
    // The whole record in the width, scrolled to its start.
    void ZoomFit();
    // One zoom step in (steps > 0) or out about client x: the place under x stays there.
    void ZoomAt(int x, int steps);
    // One horizontal scroll code, as the scroll bar sends them.
    void OnHScroll(wave::ScrollCode code, int thumb = 0);
    // Scrolls so that place (in samples) is in view, centred when it was not.
    void ScrollToShow(double place);

    // The measuring cursor A at client x (as a left click there); nullopt removes it.
    void SetCursorX(std::optional<int> x);
    // Cursor B at client x (as a Shift+click there); nullopt removes it.
    void SetCursorBX(std::optional<int> x);
    // A cursor at a place in the recording (samples from its start).
    void SetCursorA(std::optional<double> place);
    void SetCursorB(std::optional<double> place);
    std::optional<double> CursorA() const { return m_cursorA; }
    std::optional<double> CursorB() const { return m_cursorB; }
    // Client x of cursor A's line, when it is set.
    std::optional<int> CursorX() const;
    // The cursors' lines, labels and the time between them, as drawn now.
    wave::CursorOverlay Overlay() const;

    int Channels() const { return m_nChannels; }
    int Capacity() const { return m_nCapacity; }
    int Samples() const { return m_nSamples; }
    int TriggerPos() const { return m_nTriggerPos; }
    double PeriodUs() const { return m_dPeriodUs; }
    double Zoom() const { return m_dZoom; }
    int ScrollPos() const { return m_nScrollPos; }
    wave::ScrollState ScrollBarState() const;
    // The places in view: from the first visible sample to the end of the last one drawn.
    std::pair<double, double> VisibleRange() const;
    bool Bit(int sample, int channel) const;
    // The shown recording with its names, as the exports take it.
    wave::Recording Record() const;
    QStringList ChannelNames() const { return m_names; }
    // Client area (without the scroll bar).
    int ClientWidth() const;
    int ClientHeight() const;

    // The context menu's actions; each asks for a file and reports a failure to write it.
    void ExportVcd();
    void ExportCsv();
    void SavePng();
    // The view drawn into an image of its client size.
    QImage Render() const;
    // The image the PNG export saves: the channel names in a column left of the view.
    QImage RenderWithNames() const;

  signals:
    // The part in view changed: scrolled, zoomed, resized or another record.
    void ViewChanged();
    void CursorsChanged();
    // Left or right arrow: the previous (-1) or next (+1) edge is wanted.
    void EdgeStepRequested(int direction);

  protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

  private:
    void UpdateScroll();
    void SetScroll(int pos);
    void Draw(QPainter& p) const;
    void DrawCursors(QPainter& p, int height) const;
    void WriteFile(const QString& path, const QByteArray& data);
    std::optional<double> Keep(std::optional<double> place) const;

    int m_nChannels = wave::kChannels;
    int m_nCapacity = 0;
    int m_nSamples = 0;
    int m_nTriggerPos = 0;
    double m_dPeriodUs = 1.0;
    std::array<uint8_t, wave::kCapacityBytes> m_bits{};
    double m_dZoom = wave::kInitialZoom;
    int m_nScrollPos = 0;
    QFont m_font;
    QStringList m_names;
    std::optional<double> m_cursorA;
    std::optional<double> m_cursorB;
    QScrollBar* m_scroll = nullptr;
    bool m_settingRange = false;
    // The place kept under the pointer by the last Ctrl+wheel step, with the view it left.
    struct ZoomAnchor {
        int x;
        double place;
        int scroll;
        double zoom;
    };
    std::optional<ZoomAnchor> m_zoomAnchor;
};
