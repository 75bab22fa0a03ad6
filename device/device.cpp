/*
 * Every public request on CDevice goes through Call, which runs the backend's Do method under a
 * CDeviceBusy guard. If the current CDeviceOperation scope has already gone unanswered, Call skips
 * the request and returns NoAnswer. Value writes, link writes and deletes are also passed to the
 * write observer with their outcome. Operation scopes nest through the device's m_operation
 * pointer: an inner scope hands its silence outward when it closes, and only the outermost logs
 * it. CKvsDevice is the backend over the process-global KVS library: it converts texts to and from
 * GBK and reads each outcome from the library's last result. The library's message, log and
 * traffic callbacks are routed through targets guarded by mutexes.
 */
#include "device/device.h"

#include <cstring>
#include <mutex>

#include "device/gbk_text.h"

// --- the call frame shared by every backend ------------------------------------------------

template <class R, class F>
R CDevice::Call(F&& request) {
    // Once any scope in the chain has gone silent, later requests are not sent at all. They return
    // a default R with outcome NoAnswer, so a value result holds its default value.
    if (m_operation && m_operation->Silent()) {
        R skipped;
        skipped.outcome = DeviceOutcome::NoAnswer;
        return skipped;
    }
    R result;
    {
        // The busy guard covers only the backend call, not the silence check or the marking that
        // follows.
        CDeviceBusy busy(m_busy);
        result = request();
    }
    // Only NoAnswer silences the scope; Refused, Malformed and NotSent outcomes leave later
    // requests free to go.
    if (result.outcome == DeviceOutcome::NoAnswer && m_operation) m_operation->MarkSilent();
    return result;
}

// Without an observer this does nothing. The observer runs on whichever thread made the write, and
// it also sees writes that Call skipped, with their NoAnswer status.
void CDevice::Tell(TDeviceWrite::Kind kind, const QString& component, const QString& attribute,
                   const QString& value, const DeviceStatus& status) const {
    if (m_writeObserver) m_writeObserver(TDeviceWrite{kind, component, attribute, value, status});
}

DeviceStatus CDevice::Key(const QString& key) {
    return Call<DeviceStatus>([&] { return DoKey(key); });
}
DeviceResult<QByteArray> CDevice::ComponentTree() {
    return Call<DeviceResult<QByteArray>>([&] { return DoComponentTree(); });
}
DeviceResult<QByteArray> CDevice::ComponentAttrInfo(const QString& component) {
    return Call<DeviceResult<QByteArray>>([&] { return DoComponentAttrInfo(component); });
}
DeviceResult<QByteArray> CDevice::AttrInfo(const QString& component, const QString& attribute) {
    return Call<DeviceResult<QByteArray>>([&] { return DoAttrInfo(component, attribute); });
}
DeviceResult<QByteArray> CDevice::ComponentSlotInfo(const QString& component) {
    return Call<DeviceResult<QByteArray>>([&] { return DoComponentSlotInfo(component); });
}
DeviceResult<QString> CDevice::GetAttrVal(const QString& component, const QString& attribute) {
    return Call<DeviceResult<QString>>([&] { return DoGetAttrVal(component, attribute); });
}
DeviceResult<QString> CDevice::GetAttrRealVal(const QString& component, const QString& attribute) {
    return Call<DeviceResult<QString>>([&] { return DoGetAttrRealVal(component, attribute); });
}
DeviceResult<QString> CDevice::GetAttributeLink(const QString& component,
                                                const QString& attribute) {
    return Call<DeviceResult<QString>>([&] { return DoGetAttributeLink(component, attribute); });
}
DeviceResult<QString> CDevice::AddNewComponent(const QString& type, const QString& second) {
    return Call<DeviceResult<QString>>([&] { return DoAddNewComponent(type, second); });
}
DeviceResult<QString> CDevice::GetBatchAttrVal(const QString& names, int count) {
    return Call<DeviceResult<QString>>([&] { return DoGetBatchAttrVal(names, count); });
}
DeviceResult<QByteArray> CDevice::GetAttrMemData(const QString& component,
                                                 const QString& attribute) {
    return Call<DeviceResult<QByteArray>>([&] { return DoGetAttrMemData(component, attribute); });
}
DeviceResult<QByteArray> CDevice::UploadConfig() {
    return Call<DeviceResult<QByteArray>>([&] { return DoUploadConfig(); });
}
DeviceStatus CDevice::SetAttributeVal(const QString& component, const QString& attribute,
                                      const QString& value, bool wait) {
    const DeviceStatus status =
        Call<DeviceStatus>([&] { return DoSetAttributeVal(component, attribute, value, wait); });
    // Reported whatever the outcome, so an observer must check status before trusting the value.
    Tell(TDeviceWrite::Kind::Value, component, attribute, value, status);
    return status;
}
DeviceStatus CDevice::SetBatchAttrVal(const QString& names, const QString& values, int count,
                                      bool wait) {
    // Batch writes go to the device without being reported to the write observer.
    return Call<DeviceStatus>([&] { return DoSetBatchAttrVal(names, values, count, wait); });
}
DeviceStatus CDevice::SetAttributeLink(const QString& component, const QString& attribute,
                                       const QString& source) {
    const DeviceStatus status =
        Call<DeviceStatus>([&] { return DoSetAttributeLink(component, attribute, source); });
    Tell(TDeviceWrite::Kind::Link, component, attribute, source, status);
    return status;
}
DeviceStatus CDevice::ModifyStrList(const QString& component, const QString& attribute, int first,
                                    const QString& text, int second) {
    return Call<DeviceStatus>(
        [&] { return DoModifyStrList(component, attribute, first, text, second); });
}
DeviceStatus CDevice::SetAttrMemData(const QString& component, const QString& attribute,
                                     const QByteArray& data) {
    return Call<DeviceStatus>([&] { return DoSetAttrMemData(component, attribute, data); });
}
DeviceStatus CDevice::DelComponent(const QString& component) {
    const DeviceStatus status = Call<DeviceStatus>([&] { return DoDelComponent(component); });
    // A delete is reported with an empty attribute and value.
    Tell(TDeviceWrite::Kind::Delete, component, QString(), QString(), status);
    return status;
}
DeviceStatus CDevice::DownloadConfig(const QByteArray& text) {
    return Call<DeviceStatus>([&] { return DoDownloadConfig(text); });
}
DeviceStatus CDevice::ConfigFileOperate(uint8_t operation, uint8_t* slot, uint8_t* device,
                                        uint8_t* serial, T_GLOAT_SET* record) {
    return Call<DeviceStatus>(
        [&] { return DoConfigFileOperate(operation, slot, device, serial, record); });
}
DeviceStatus CDevice::InBoot(int mode) {
    return Call<DeviceStatus>([&] { return DoInBoot(mode); });
}

// --- operation scope -----------------------------------------------------------------------

CDeviceOperation::CDeviceOperation(CDevice& device, const QString& what)
    : m_device(device),
      m_outer(device.m_operation),
      m_what(what),
      m_tagName(what.isEmpty() && m_outer ? m_outer->TagName() : what),
      m_tag(device, m_tagName) {
    // The scope becomes current only once its members are built. The destructor restores m_outer,
    // so scopes must close in the reverse order of opening, as stack objects do. An unnamed inner
    // scope uses its outer scope's tag name.
    m_device.m_operation = this;
}

// The outer scope becomes current again before any reporting. An inner silent scope only marks its
// parent, so a chain of nested silent scopes logs a single error from the outermost. With m_what
// "X" and no silence text set, that line is "X: 下位机无应答".
CDeviceOperation::~CDeviceOperation() {
    m_device.m_operation = m_outer;
    if (!m_silent) return;
    if (m_outer) {
        m_outer->MarkSilent();  // the outermost scope reports
        return;
    }
    const QString silence =
        m_silenceText.isEmpty() ? QStringLiteral("下位机无应答") : m_silenceText;
    m_device.Log(LogLevel::Error,
                 m_what.isEmpty() ? silence : m_what + QStringLiteral(": ") + silence);
}

// Looks outward through the chain, so a scope opened inside a silent one counts as silent from the
// start.
bool CDeviceOperation::Silent() const { return m_silent || (m_outer && m_outer->Silent()); }

void CDeviceOperation::MarkSilent() { m_silent = true; }

// --- the global connection's backend ---------------------------------------------------------

namespace {
// Any result code not listed maps to NotSent.
DeviceOutcome FromResult(int result) {
    switch (result) {
        case KVS_RESULT_DONE:
            return DeviceOutcome::Done;
        case KVS_RESULT_REFUSED:
            return DeviceOutcome::Refused;
        case KVS_RESULT_NO_ANSWER:
            return DeviceOutcome::NoAnswer;
        case KVS_RESULT_MALFORMED:
            return DeviceOutcome::Malformed;
        default:
            return DeviceOutcome::NotSent;
    }
}

// The outcome of the request this thread just made.
DeviceStatus LastStatus() {
    // Must run right after the library call on the same thread, before any other request can
    // replace the last result.
    DeviceStatus s;
    int status = 0;
    s.outcome = FromResult(KVS_GetLastResult(&status));
    s.status = status;
    return s;
}

// The argument, and with it the library call, is evaluated before the body runs, so LastStatus
// reads the outcome of that very call.
template <class T>
DeviceResult<T> WithValue(T value) {
    DeviceResult<T> r;
    static_cast<DeviceStatus&>(r) = LastStatus();
    r.value = std::move(value);
    return r;
}

// The receive callback's target; the library calls it on its receive thread.
std::mutex g_handlerLock;
// A single process-wide target: whichever CKvsDevice set it last receives every message.
std::function<void(const QByteArray&)> g_handler;

// Null or empty messages are dropped. The lock is held while the handler runs, so the handler must
// not call SetMessageHandler, since std::mutex is not recursive.
void ForwardMessage(const unsigned char* msg, int length, void*) {
    if (!msg || length <= 0) return;
    std::lock_guard<std::mutex> lock(g_handlerLock);
    if (g_handler) g_handler(QByteArray(reinterpret_cast<const char*>(msg), length));
}

// The log's receiver; the library calls PostInfo on whatever thread logged.
std::mutex g_logLock;
DeviceLogReceiver g_logReceiver;

void PostInfo(void*, unsigned int msg, uintptr_t wParam, intptr_t lParam) {
    if (msg != KVS_WM_INFO_MESSAGE || !lParam) return;
    // The ring entry is reused 32 lines later: copy it now, on the caller's thread.
    const auto* entry = reinterpret_cast<const KVS_LOG_ENTRY*>(lParam);
    // The GBK conversion happens outside the lock, so a slow receiver cannot delay the copy out of
    // the ring.
    QString time = FromGbk(entry->time, sizeof entry->time);
    QString text = FromGbk(entry->text, sizeof entry->text);
    std::lock_guard<std::mutex> lock(g_logLock);
    // wParam carries the level the library logged with.
    if (g_logReceiver) g_logReceiver(unsigned(wParam), time, text);
}

// The traffic observer's target; the library calls ForwardTraffic on its observer thread.
std::mutex g_trafficLock;
std::function<void(const TTrafficEvent&)> g_traffic;

void ForwardTraffic(const KVS_TRAFFIC_EVENT* event, void*) {
    if (!event) return;
    // Copied before taking the lock, so the lock is held only for the call itself.
    TTrafficEvent copy = TTrafficEvent::FromLibrary(*event);
    std::lock_guard<std::mutex> lock(g_trafficLock);
    if (g_traffic) g_traffic(copy);
}

// The reply's own length field gives the size, head included; a null reply gives an empty array.
QByteArray ReplyBytes(const T_MSG_HEAD* reply) {
    if (!reply) return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(reply), int(reply->length));
}
}  // namespace

CKvsDevice::CKvsDevice() = default;

// The targets are process-global, so destroying any CKvsDevice clears them, even ones another
// instance set.
CKvsDevice::~CKvsDevice() {
    {
        std::lock_guard<std::mutex> lock(g_handlerLock);
        g_handler = nullptr;
    }
    SetLogReceiver(nullptr);
    SetTrafficObserver(nullptr);
}

// The key goes to the library in GBK.
void CKvsDevice::SetKey(const QString& key) { KVSGetKey(ToGbk(key).constData()); }

bool CKvsDevice::OpenSerial(const QString& init) {
    // The library needs writable text, hence a mutable copy.
    QByteArray text = ToGbk(init);  // split in place by the library
    // Only a successful open applies the request wait and registers the receive callback. The same
    // holds for the USB and UDP opens.
    bool opened = KVS_Initial_UART(text.data());
    if (opened) {
        KVS_SetRequestWait(m_waitMs);
        KVS_RegistRecvCallBack(&ForwardMessage);
    }
    return opened;
}

bool CKvsDevice::OpenUsb(int index) {
    bool opened = KVS_Initial_USB(index);
    if (opened) {
        KVS_SetRequestWait(m_waitMs);
        KVS_RegistRecvCallBack(&ForwardMessage);
    }
    return opened;
}

bool CKvsDevice::OpenUdp(const std::array<uint8_t, 4>& a) {
    bool opened = KVS_Initial_UDP(a[0], a[1], a[2], a[3]);
    if (opened) {
        KVS_SetRequestWait(m_waitMs);
        KVS_RegistRecvCallBack(&ForwardMessage);
    }
    return opened;
}

// Ends the library's link. Callback targets are cleared by the destructor, not here.
void CKvsDevice::Close() { KVS_Clear(); }

std::vector<int> CKvsDevice::UsbDeviceIndexes() {
    int indexes[64];
    int n = KVS_GetUSBDevIndexs(indexes, 64);
    // At most 64 indexes; a zero or negative count gives an empty list.
    return std::vector<int>(indexes, indexes + (n > 0 ? n : 0));
}

void CKvsDevice::SetMessageHandler(std::function<void(const QByteArray&)> handler) {
    std::lock_guard<std::mutex> lock(g_handlerLock);
    g_handler = std::move(handler);
}

void CKvsDevice::SetLogReceiver(DeviceLogReceiver receiver) {
    bool on = bool(receiver);
    {
        std::lock_guard<std::mutex> lock(g_logLock);
        g_logReceiver = std::move(receiver);
    }
    // The receiver is stored before registration, so the first PostInfo call already finds it.
    if (on) {
        KVS_RegistInfoPostFunc(&PostInfo);
        KVS_RegistInfoWnd(&g_logReceiver);  // any non-null handle: PostInfo ignores it
    } else {
        KVS_UnregistInfoWnd();
    }
}

void CKvsDevice::SetTrafficObserver(std::function<void(const TTrafficEvent&)> observer) {
    // Unregistering comes before clearing the target, so no callback in flight finds it gone.
    if (!observer) {
        // Delivers what is queued and returns after the last callback: nothing runs later.
        KVS_UnregistTrafficObserver();
        std::lock_guard<std::mutex> lock(g_trafficLock);
        g_traffic = nullptr;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_trafficLock);
        g_traffic = std::move(observer);
    }
    // The target is stored before registration for the same reason.
    KVS_RegistTrafficObserver(&ForwardTraffic, nullptr);
}

bool CKvsDevice::LinkStats(TLinkStats* stats) const {
    KVS_LINK_STATS s{};
    s.size = sizeof s;
    // A null stats returns false without asking the library, because !stats is checked first.
    if (!stats || !KVS_GetLinkStats(&s)) return false;
    stats->requests = s.requests;
    stats->retransmissions = s.retransmissions;
    stats->noAnswer = s.no_answer;
    stats->strays = s.strays;
    stats->srttUs = s.srtt_us;
    stats->rttvarUs = s.rttvar_us;
    stats->rtoUs = s.rto_us;
    return true;
}

void CKvsDevice::BeginOperationTag(const QString& name) {
    KVS_BeginOperation(ToGbk(name).constData());
}

void CKvsDevice::EndOperationTag() { KVS_EndOperation(); }

void CKvsDevice::SetRequestWait(int ms) {
    // Zero or negative falls back to 10000. The stored value is also what each later open applies.
    m_waitMs = ms > 0 ? ms : 10000;
    KVS_SetRequestWait(m_waitMs);
}

void CKvsDevice::Log(LogLevel level, const QString& text) {
    // Passing the text through "%s" keeps any percent sign in it from being read as a format.
    KVS_Printf(unsigned(level), "%s", ToGbk(text).constData());
}

DeviceStatus CKvsDevice::DoKey(const QString& key) {
    KVS_Key(ToGbk(key).constData());
    return LastStatus();
}

DeviceResult<QByteArray> CKvsDevice::DoComponentTree() {
    return WithValue(ReplyBytes(KVS_GetComponentTree()));
}

DeviceResult<QByteArray> CKvsDevice::DoComponentAttrInfo(const QString& component) {
    return WithValue(ReplyBytes(KVS_GetComponentAttrInfo(ToGbk(component).constData())));
}

DeviceResult<QByteArray> CKvsDevice::DoAttrInfo(const QString& component,
                                                const QString& attribute) {
    return WithValue(
        ReplyBytes(KVS_GetAttrInfo(ToGbk(component).constData(), ToGbk(attribute).constData())));
}

DeviceResult<QByteArray> CKvsDevice::DoComponentSlotInfo(const QString& component) {
    return WithValue(ReplyBytes(KVS_GetComponentSlotInfo(ToGbk(component).constData())));
}

DeviceResult<QString> CKvsDevice::DoGetAttrVal(const QString& component, const QString& attribute) {
    return WithValue(
        FromGbk(KVS_GetAttrVal(ToGbk(component).constData(), ToGbk(attribute).constData())));
}

DeviceResult<QString> CKvsDevice::DoGetAttrRealVal(const QString& component,
                                                   const QString& attribute) {
    return WithValue(
        FromGbk(KVS_GetAttrRealVal(ToGbk(component).constData(), ToGbk(attribute).constData())));
}

DeviceResult<QString> CKvsDevice::DoGetAttributeLink(const QString& component,
                                                     const QString& attribute) {
    return WithValue(
        FromGbk(KVS_GetAttributeLink(ToGbk(component).constData(), ToGbk(attribute).constData())));
}

DeviceResult<QString> CKvsDevice::DoAddNewComponent(const QString& type, const QString& second) {
    // b lives until the call returns, so its pointer stays valid. A null second passes nullptr,
    // while an empty but non-null one passes an empty text.
    const QByteArray b = ToGbk(second);
    return WithValue(FromGbk(
        KVS_AddNewComponent(ToGbk(type).constData(), second.isNull() ? nullptr : b.constData())));
}

DeviceResult<QString> CKvsDevice::DoGetBatchAttrVal(const QString& names, int count) {
    return WithValue(FromGbk(KVS_GetBatchAttrVal(ToGbk(names).constData(), count)));
}

DeviceResult<QByteArray> CKvsDevice::DoGetAttrMemData(const QString& component,
                                                      const QString& attribute) {
    // The library reports the length; a null data pointer gives an empty array whatever that
    // length says.
    int length = 0;
    const unsigned char* data =
        KVS_GetAttrMemData(ToGbk(component).constData(), ToGbk(attribute).constData(), &length);
    return WithValue(data ? QByteArray(reinterpret_cast<const char*>(data), length) : QByteArray());
}

DeviceResult<QByteArray> CKvsDevice::DoUploadConfig() {
    const char* text = KVS_UploadConfig();
    // A null reply gives an empty array. Otherwise the text is copied up to its first NUL.
    return WithValue(text ? QByteArray(text) : QByteArray());
}

DeviceStatus CKvsDevice::DoSetAttributeVal(const QString& component, const QString& attribute,
                                           const QString& value, bool wait) {
    // wait is passed through unchanged to the library.
    KVS_SetAttributeVal(ToGbk(component).constData(), ToGbk(attribute).constData(),
                        ToGbk(value).constData(), wait);
    return LastStatus();
}

DeviceStatus CKvsDevice::DoSetBatchAttrVal(const QString& names, const QString& values, int count,
                                           bool wait) {
    KVS_SetBatchAttrVal(ToGbk(names).constData(), ToGbk(values).constData(), count, wait);
    return LastStatus();
}

DeviceStatus CKvsDevice::DoSetAttributeLink(const QString& component, const QString& attribute,
                                            const QString& source) {
    KVS_SetAttributeLink(ToGbk(component).constData(), ToGbk(attribute).constData(),
                         ToGbk(source).constData());
    return LastStatus();
}

DeviceStatus CKvsDevice::DoModifyStrList(const QString& component, const QString& attribute,
                                         int first, const QString& text, int second) {
    KVS_ModifyStrList(ToGbk(component).constData(), ToGbk(attribute).constData(), first,
                      ToGbk(text).constData(), second);
    return LastStatus();
}

DeviceStatus CKvsDevice::DoSetAttrMemData(const QString& component, const QString& attribute,
                                          const QByteArray& data) {
    KVS_SetAttrMemData(ToGbk(component).constData(), ToGbk(attribute).constData(),
                       reinterpret_cast<const unsigned char*>(data.constData()), int(data.size()));
    return LastStatus();
}

DeviceStatus CKvsDevice::DoDelComponent(const QString& component) {
    KVS_DelComponent(ToGbk(component).constData());
    return LastStatus();
}

DeviceStatus CKvsDevice::DoDownloadConfig(const QByteArray& text) {
    KVS_DownloadConfig(text.constData());  // QByteArray keeps a NUL after its data
    return LastStatus();
}

DeviceStatus CKvsDevice::DoConfigFileOperate(uint8_t operation, uint8_t* slot, uint8_t* device,
                                             uint8_t* serial, T_GLOAT_SET* record) {
    // The pointer arguments go to the library as given, so any values it writes back reach the
    // caller.
    KVS_ConfigFile_Operate(operation, slot, device, serial, record);
    return LastStatus();
}

DeviceStatus CKvsDevice::DoInBoot(int mode) {
    KVS_InBoot(mode);
    return LastStatus();
}
