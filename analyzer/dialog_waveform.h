// CDialogWaveform: the logic analyzer's sampling strip in the dock "逻辑分析仪". It writes the
// sampling set-up into attributes of the component manager, starts a recording, polls every
// 300 ms until the device reports it complete, and hands the recorded bits to its wave view;
// with "连续采样" it starts the next recording as each one completes. It keeps the session's last
// recordings (and VCD files opened) for showing again, and measures the chosen channel beside the
// view. Its controls flow into as many rows as its width needs (strip_layout.h).
// The frame calls RefreshSampling after connecting, reloading and component changes; the strip
// loads nothing from the device by itself before that. The component manager's attributes are
// read and written through the device model. User-interface thread only.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "analyzer/recording_history.h"
#include "analyzer/strip_layout.h"
#include "analyzer/wave_measure.h"
#include "analyzer/wave_view.h"
#include "ui/pane_hooks.h"

class CDevice;
class CDeviceModel;
class CMeasureTable;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;

class CDialogWaveform : public QWidget, public ISamplingStrip {
    Q_OBJECT
  public:
    static constexpr int kPollMs = 300;
    // Value types 1, 2 and 5 may be sampled; at most one sample point per channel.
    static constexpr unsigned kSamplePointMask = 38;
    static constexpr int kMaxSamplePoints = 4;
    // Polls in a row without an answer after which the strip stops polling: each one holds the
    // window for the whole wait, and the busy cursor discards the clicks given meanwhile.
    static constexpr int kMaxSilentPolls = 2;
    // The measurement range choices.
    enum MeasureRange { kRangeVisible = 0, kRangeCursors = 1 };

    // Opens the sample-point chooser on the current list (mask, maximum and no condition
    // question as above); the new list ("a;b;"), or nullopt when the user cancelled.
    using SamplePointChooser = std::function<std::optional<QString>(
        QWidget* parent, CDeviceModel& model, const QString& current)>;
    // The chooser in use (the attribute selection dialog by default); null restores it.
    static void SetSamplePointChooser(SamplePointChooser chooser);

    CDialogWaveform(CDeviceModel& model, QWidget* parent = nullptr);
    ~CDialogWaveform() override;

    // The pane's content: the strip inside a scroll area, so that a pane smaller than the strip
    // needs scrolls instead of cutting controls off. The area owns the strip.
    QWidget* PaneContent();

    // Reads the sampling set-up and the last recording from the device.
    void RefreshSampling() override;

    // The handlers, as the controls call them.
    void OnStart();
    void OnStop();
    void OnPoll();
    void OnTriggerModeChanged(int index);
    void OnTriggerSourceChanged(int index);
    void OnSamplePoints();
    void FetchRecording();
    void RefreshSourceList();
    // Asks for a VCD file and shows it ("文件" → "打开波形…").
    void OpenWaveFile();
    // Reads a VCD file into the kept recordings and shows it; a file that cannot be shown is
    // refused with the reason, one with more than four signals offers its first four. False when
    // nothing was opened.
    bool OpenWaveFile(const QString& path);
    // Shows kept recording i (0 the newest).
    void ShowKept(int i);
    // Puts cursor A on the next (+1) or previous (-1) edge of the measured channel, from cursor A
    // or, without it, from the edge of the view; false when there is none.
    bool JumpToEdge(int direction);
    // Measures the chosen channel over the chosen range and shows it in the table.
    void UpdateMeasurement();
    wave::Measurement CurrentMeasurement() const;

    CWaveViewWnd& WaveView() { return m_wndWave; }
    const CRecordingHistory& History() const { return m_history; }
    QComboBox* TriggerMode() const { return m_cbTriggerMode; }
    QComboBox* TriggerSource() const { return m_cbTriggerSource; }
    QLineEdit* PeriodEdit() const { return m_editPeriod; }
    QPushButton* StartButton() const { return m_btnStart; }
    QPushButton* StopButton() const { return m_btnStop; }
    QPushButton* SamplePointButton() const { return m_btnSamplePoints; }
    QPushButton* ZoomInButton() const { return m_btnZoomIn; }
    QPushButton* ZoomOutButton() const { return m_btnZoomOut; }
    QPushButton* ZoomFitButton() const { return m_btnZoomFit; }
    QCheckBox* RepeatBox() const { return m_chkRepeat; }
    QComboBox* Recordings() const { return m_cbRecordings; }
    QComboBox* MeasureChannel() const { return m_cbMeasureChannel; }
    QComboBox* MeasureRangeBox() const { return m_cbMeasureRange; }
    QPushButton* PrevEdgeButton() const { return m_btnPrevEdge; }
    QPushButton* NextEdgeButton() const { return m_btnNextEdge; }
    CMeasureTable* MeasureTable() const { return m_measureTable; }
    bool Polling() const;
    double PeriodUs() const { return m_dPeriodUs; }
    // Whether the view shows the device's latest recording (the labels then follow the device's
    // sample points and mark the trigger source).
    bool ShowingLatest() const { return m_showingLatest; }
    // The colour of channel label i (red marks the trigger source unless free running).
    QColor LabelColor(int i) const;
    // The names the labels left of the view show.
    QStringList LabelNames() const;
    // Where the parts are at the strip's present size.
    const strip::Layout& CurrentLayout() const { return m_layout; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    void CreateControls();
    void ConnectControls();
    QString Read(const QString& attribute);
    void Write(const QString& attribute, const QString& value);
    void ShowPeriod();
    void EndPolling();
    void Arrange();
    std::vector<QSize> GroupSizes() const;
    void ListKept();
    void ChannelNamesChanged();
    int NewestOfDevice() const;

    CDeviceModel& m_model;
    CDevice& m_device;  // the recording's memory data, which the model does not keep
    CWaveViewWnd m_wndWave;
    QString m_szComponent;
    QFont m_fontLabels;
    bool m_bInitialized = false;
    QComboBox* m_cbTriggerMode = nullptr;
    QComboBox* m_cbTriggerSource = nullptr;
    double m_dPeriodUs = 0.0;
    QLineEdit* m_editPeriod = nullptr;
    QPushButton* m_btnStart = nullptr;
    QPushButton* m_btnStop = nullptr;
    QPushButton* m_btnSamplePoints = nullptr;
    QPushButton* m_btnZoomIn = nullptr;
    QPushButton* m_btnZoomOut = nullptr;
    QPushButton* m_btnZoomFit = nullptr;
    QCheckBox* m_chkRepeat = nullptr;
    QComboBox* m_cbRecordings = nullptr;
    QComboBox* m_cbMeasureChannel = nullptr;
    QComboBox* m_cbMeasureRange = nullptr;
    QPushButton* m_btnPrevEdge = nullptr;
    QPushButton* m_btnNextEdge = nullptr;
    CMeasureTable* m_measureTable = nullptr;
    QTimer* m_poll = nullptr;
    int m_silentPolls = 0;
    CRecordingHistory m_history;
    bool m_showingLatest = true;
    // The controls in their groups, each group kept on one row.
    std::vector<std::vector<QWidget*>> m_groups;
    std::vector<QWidget*> m_measureBar;  // the measurement controls above the table
    strip::Layout m_layout;
};
