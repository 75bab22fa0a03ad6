/*
 * Simulates a controller that answers requests arriving over UDP, a pseudo-terminal or links
 * attached by the caller. DeviceImpl holds the model under mu, a map of link send functions, fault
 * settings, and three threads: one sends held-back replies, one ticks the model, one floods
 * events. Each public Device method locks mu around its model calls, takes the model's unsolicited
 * messages, releases mu, and only then broadcasts them. Receive passes a request to the handler,
 * and Deliver applies faults to the reply before sending it now or queueing it. StopAll stops the
 * links, the flood, the work thread and the delay thread in that order, then resets their stop
 * flags so the threads can start again.
 */
#include "devsim/device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "flood.h"
#include "frame.h"
#include "handler.h"
#include "links.h"
#include "model.h"
#include "msg.h"
#include "text.h"

namespace devsim {

using Clock = std::chrono::steady_clock;

// Lock order: mu (model) is never held while a link sends or while links_mu, fault_mu,
// delay_mu, log_mu or flood_mu is taken; the first four are leaves, and flood_mu is released
// before the flood thread takes mu.
class DeviceImpl {
  public:
    // The random generator is seeded from random_seed, so the same seed gives the same sequence of
    // fault decisions.
    explicit DeviceImpl(const Options& o)
        : options(o), model(o.flash_geometry), rng(o.random_seed) {
        model.SetKey(o.key);
        key_byte = kvs::ComputeKeyByte(o.key.c_str());
    }

    Options options;
    mutable std::mutex mu;
    Model model;
    RequestHandler handler{&model};
    // Link callbacks read this atomically without mu; UpdateKey refreshes it after each call that
    // may change the model's key.
    std::atomic<uint8_t> key_byte{0};

    std::mutex links_mu;
    // Ids start at 1 and are never reused. An id may map to an empty function while its link is
    // still starting.
    std::map<int, Device::LinkSend> links;
    int next_link = 1;
    int udp_link = 0, pty_link = 0;

    std::mutex fault_mu;
    Faults faults;
    // Guarded by fault_mu, like faults and last_departure.
    std::mt19937_64 rng;
    Clock::time_point last_departure;  // replies never overtake one another

    std::mutex log_mu;
    std::function<void(const std::string&)> log;

    std::mutex delay_mu;
    std::condition_variable delay_cv;
    // Replies wait here, keyed by departure time; a multimap puts equal times after earlier
    // entries, so they leave in the order they were queued.
    std::multimap<Clock::time_point, std::function<void()>> delayed;
    std::thread delay_thread;
    bool delay_stop = false;
    // Deliver checks this so that a reply due now cannot overtake the one the delay thread is
    // sending.
    bool delay_sending = false;  // the delay thread is sending one of them

    std::mutex work_mu;
    std::condition_variable work_cv;
    std::thread work_thread;
    bool work_stop = false;

    // The event flood: its own thread, which sends on the flood's timetable.
    std::mutex flood_mu;
    std::condition_variable flood_cv;
    std::thread flood_thread;
    bool flood_stop = false;
    int flood_rate = 0;
    std::string flood_attribute;
    uint64_t flood_generation = 0;  // grows with every change of rate or attribute
    // Written only by the flood thread and read without a lock by EventFloodCount.
    std::atomic<uint64_t> flood_count{0};
    size_t flood_turn = 0;

    // Each send function in links holds its own shared_ptr, so the link object lives as long as
    // any copy of that function.
    std::shared_ptr<UdpLink> udp;
    std::shared_ptr<PtyLink> pty;

    // The callback runs under log_mu, so calls are serialized; it must not call SetLog, which
    // takes the same mutex.
    void Log(const std::string& line) {
        std::lock_guard<std::mutex> lock(log_mu);
        if (log) log(line);
    }
    // Lets Receive skip building request descriptions when nobody is logging.
    bool Verbose() {
        std::lock_guard<std::mutex> lock(log_mu);
        return static_cast<bool>(log);
    }

    int Attach(Device::LinkSend send) {
        std::lock_guard<std::mutex> lock(links_mu);
        int id = next_link++;
        links[id] = std::move(send);
        return id;
    }
    void Detach(int id) {
        std::lock_guard<std::mutex> lock(links_mu);
        links.erase(id);
    }

    // Returns a copy, so the caller sends without holding links_mu; returns an empty function for
    // a detached id.
    Device::LinkSend LinkOf(int id) {
        std::lock_guard<std::mutex> lock(links_mu);
        auto it = links.find(id);
        return it == links.end() ? Device::LinkSend() : it->second;
    }

    // The send functions of every attached link, or none while the device is silent.
    std::vector<Device::LinkSend> Targets() {
        {
            // fault_mu is released before links_mu is taken, so the two are never held together.
            std::lock_guard<std::mutex> lock(fault_mu);
            if (faults.silent) return {};
        }
        std::vector<Device::LinkSend> targets;
        std::lock_guard<std::mutex> lock(links_mu);
        for (auto& [id, send] : links)
            if (send) targets.push_back(send);  // a link still being set up has none yet
        return targets;
    }

    // Sends the model's unsolicited messages to every attached link. Called without mu held.
    void Broadcast(const std::vector<Unsolicited>& out) {
        // Each message is encoded once, logged once and sent to every target. With no targets it
        // is still logged.
        if (out.empty()) return;
        auto targets = Targets();
        std::vector<uint8_t> msg;
        for (const auto& u : out) {
            RequestHandler::Encode(u, &msg);
            if (u.cmd == kvs::kCmdMonitorEvent)
                Log("事件 " + u.name + " = " + u.value);
            else
                for (const auto& l : u.lines) Log("信息 " + l.second);
            for (auto& send : targets) send(msg.data(), msg.size(), false);
        }
    }

    // Reads the model, so callers hold mu.
    void UpdateKey() { key_byte = kvs::ComputeKeyByte(model.Key().c_str()); }

    // Spoils a reply the way a faulty controller might: a record size that runs past the end,
    // a text without its terminator, or a length field that claims more than was sent.
    void Malform(std::vector<uint8_t>* reply, uint64_t pick) {
        // The low bit of pick chooses the record-size form when that form is possible. Otherwise
        // the reply loses its trailing zero if it has one, or else gets a length field that is too
        // large.
        if (reply->size() >= 14 && (*reply)[7] > 0 && (pick & 1)) {
            (*reply)[12] = 0xFF;
            (*reply)[13] = 0xFF;
            return;
        }
        if (reply->size() > 13 && reply->back() == 0) {
            // The length field in the first four bytes is rewritten to the shortened size, so only
            // the missing terminator is wrong.
            reply->pop_back();
            int32_t len = static_cast<int32_t>(reply->size());
            std::memcpy(reply->data(), &len, 4);
            return;
        }
        // For example, a 20-byte reply ends up claiming 120 bytes. memcpy writes the value in host
        // byte order.
        int32_t len = static_cast<int32_t>(reply->size() + 100);
        std::memcpy(reply->data(), &len, 4);
    }

    // Starts the delay thread on first use, and again after StopAll has joined it and cleared
    // delay_stop.
    void Schedule(Clock::time_point when, std::function<void()> fn) {
        std::lock_guard<std::mutex> lock(delay_mu);
        if (!delay_thread.joinable() && !delay_stop) {
            delay_thread = std::thread([this] { DelayLoop(); });
        }
        delayed.emplace(when, std::move(fn));
        delay_cv.notify_all();
    }

    // Each pass sleeps until the earliest entry is due or a new one is queued, then checks again,
    // because a newly queued entry may be due sooner. The entry runs with the lock released, so
    // Schedule and Deliver are never blocked by a send.
    void DelayLoop() {
        std::unique_lock<std::mutex> lock(delay_mu);
        while (!delay_stop) {
            if (delayed.empty()) {
                delay_cv.wait(lock);
                continue;
            }
            auto first = delayed.begin();
            if (Clock::now() < first->first) {
                delay_cv.wait_until(lock, first->first);
                continue;
            }
            auto fn = std::move(first->second);
            delayed.erase(first);
            delay_sending = true;
            lock.unlock();
            fn();
            lock.lock();
            delay_sending = false;
        }
    }

    // The seven random numbers are drawn together for every reply, whatever the faults are, so a
    // given seed gives the same decisions each run. chance scales the top 53 bits of x into [0,1):
    // for example, p=0.25 fires when x>>11 < 2^51, and p=0 never fires.
    void Deliver(int link, std::vector<uint8_t> reply) {
        Faults f;
        uint64_t r[7];
        auto chance = [](uint64_t x, double p) {
            return p > 0 && static_cast<double>(x >> 11) * 0x1.0p-53 < p;
        };
        Clock::time_point leave = Clock::now();
        bool spiked = false;
        {
            std::lock_guard<std::mutex> lock(fault_mu);
            f = faults;
            // The command code is the low seven bits of byte 6. When only_cmd is set and a reply's
            // code differs, every fault is cleared for that reply, silent included.
            if (f.only_cmd && reply.size() > 6 && (reply[6] & 0x7F) != f.only_cmd) f = Faults{};
            for (auto& x : r) x = rng();
            // A departure time is only worked out for a reply that will be sent. With delay=50 and
            // a spike of 200, a reply leaves 250 ms later, or later still if an earlier reply
            // leaves after that, so replies keep their order.
            if (!f.silent && !chance(r[0], f.drop)) {
                leave += std::chrono::milliseconds(f.delay_ms);
                spiked = chance(r[6], f.spike);
                if (spiked) leave += std::chrono::milliseconds(f.spike_ms);
                leave = std::max(leave, last_departure);
                last_departure = leave;
            }
        }
        // This reuses r[0], so it repeats the decision made under the lock.
        if (f.silent || chance(r[0], f.drop)) {
            Log("故障: 不发送应答");
            return;
        }
        if (spiked) Log("故障: 应答延迟");
        auto send = LinkOf(link);
        // The link was detached in the meantime, so the reply is dropped.
        if (!send) return;
        bool junk = chance(r[1], f.junk);
        if (chance(r[2], f.malformed)) {
            Malform(&reply, r[5]);
            Log("故障: 应答格式错误");
        }
        bool corrupt = chance(r[3], f.corrupt);
        int times = chance(r[4], f.duplicate) ? 2 : 1;
        if (corrupt) Log("故障: 校验和错误");
        if (times == 2) Log("故障: 重复应答");
        // Captures the send function and the reply by value, so it can run later on the delay
        // thread.
        auto go = [send, reply, junk, corrupt, times]() {
            if (junk) {
                // An unsolicited message of a code no receiver knows.
                uint8_t m[16] = {16, 0, 0, 0, 0, 0, 77, 0, 0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF};
                send(m, sizeof m, false);
            }
            // The corrupt flag is handed to the link's send function.
            for (int i = 0; i < times; ++i) send(reply.data(), reply.size(), corrupt);
        };
        {
            // Behind a held-back reply even a reply due now waits its turn.
            std::unique_lock<std::mutex> lock(delay_mu);
            // A reply is sent on the caller's thread only when it is due and nothing is queued or
            // being sent. The lock is released before Schedule, which takes delay_mu itself.
            if (leave > Clock::now() || !delayed.empty() || delay_sending) {
                lock.unlock();
                Schedule(leave, go);
                return;
            }
        }
        go();
    }

    void WorkLoop() {
        // The period is at least 1 ms, but Tick is given tick_ms times 1000.
        auto period = std::chrono::milliseconds(std::max(1, options.tick_ms));
        auto next = Clock::now() + period;
        std::unique_lock<std::mutex> lock(work_mu);
        while (!work_stop) {
            work_cv.wait_until(lock, next, [this] { return work_stop; });
            if (work_stop) break;
            auto now = Clock::now();
            // After a stall (a suspended process) skip ahead instead of catching up in a burst.
            next = now - next > period * 10 ? now + period : next + period;
            // work_mu is released while the model is worked on, so StopAll can set work_stop and
            // notify without waiting.
            lock.unlock();
            std::vector<Unsolicited> out;
            {
                std::lock_guard<std::mutex> m(mu);
                // The model only ticks while running or sampling, but pending unsolicited messages
                // are still taken and sent.
                if (model.Running() || model.Sampling()) model.Tick(options.tick_ms * 1000);
                out = model.TakeUnsolicited();
            }
            Broadcast(out);
            lock.lock();
        }
    }

    void StartWork() {
        // Does nothing while the rate is 0 or a flood thread already runs.
        StartFlood();
        std::lock_guard<std::mutex> lock(work_mu);
        // The work thread is started only once, and only when options.work_thread is set.
        if (work_thread.joinable() || !options.work_thread) return;
        work_stop = false;
        work_thread = std::thread([this] { WorkLoop(); });
    }

    void FloodLoop() {
        std::unique_lock<std::mutex> lock(flood_mu);
        uint64_t generation = flood_generation;
        // At least 1, because the rate may still be 0 when the thread starts.
        FloodSchedule schedule(std::max(1, flood_rate), Clock::now());
        std::vector<Unsolicited> batch;
        std::vector<uint8_t> msg;
        while (!flood_stop) {
            if (flood_rate <= 0) {
                flood_cv.wait(lock, [this] { return flood_stop || flood_rate > 0; });
                continue;
            }
            // A change of rate or attribute, marked by a new generation, restarts the timetable
            // from now.
            if (generation != flood_generation) {
                generation = flood_generation;
                schedule = FloodSchedule(flood_rate, Clock::now());
            }
            // The number of events due by now on the timetable.
            const uint64_t n = schedule.Take(Clock::now());
            const std::string attribute = flood_attribute;
            lock.unlock();
            if (n > 0) {
                batch.clear();
                // Only this thread writes flood_count, so FloodEvents can advance a local copy and
                // store it after sending.
                uint64_t count = flood_count.load();
                {
                    std::lock_guard<std::mutex> m(mu);
                    // flood_mu is released before mu is taken, keeping the lock order.
                    model.FloodEvents(n, attribute, &count, &flood_turn, &batch);
                }
                auto targets = Targets();
                for (const Unsolicited& u : batch) {
                    RequestHandler::Encode(u, &msg);
                    for (auto& send : targets) send(msg.data(), msg.size(), false);
                }
                flood_count.store(count);  // counted once sent
            }
            lock.lock();
            // Wake for the next event, but no more often than every millisecond: at high rates
            // each wake sends a handful.
            auto next = std::max(schedule.Next(), Clock::now() + std::chrono::milliseconds(1));
            // Wakes early when stopped or when the rate or attribute changes.
            flood_cv.wait_until(lock, next,
                                [&] { return flood_stop || generation != flood_generation; });
        }
    }

    void StartFlood() {
        std::lock_guard<std::mutex> lock(flood_mu);
        if (flood_thread.joinable() || flood_rate <= 0) return;
        flood_stop = false;
        ++flood_generation;  // a fresh timetable
        flood_thread = std::thread([this] { FloodLoop(); });
    }

    // After joining, the flag is cleared so that StartFlood can run again. flood_rate is kept, so
    // the next StartWork resumes the same flood.
    void StopFlood() {
        {
            std::lock_guard<std::mutex> lock(flood_mu);
            flood_stop = true;
            flood_cv.notify_all();
        }
        if (flood_thread.joinable()) flood_thread.join();
        std::lock_guard<std::mutex> lock(flood_mu);
        flood_stop = false;
    }

    // Each link is stopped before its id is detached.
    void StopLinks() {
        if (udp) {
            udp->Stop();
            Detach(udp_link);
            udp.reset();
        }
        if (pty) {
            pty->Stop();
            Detach(pty_link);
            pty.reset();
        }
    }

    // Links stop first so no new requests come in. Queued replies are discarded when the delay
    // thread is stopped.
    void StopAll() {
        StopLinks();
        StopFlood();
        {
            std::lock_guard<std::mutex> lock(work_mu);
            work_stop = true;
            work_cv.notify_all();
        }
        if (work_thread.joinable()) work_thread.join();
        {
            std::lock_guard<std::mutex> lock(delay_mu);
            delay_stop = true;
            delayed.clear();
            delay_cv.notify_all();
        }
        if (delay_thread.joinable()) delay_thread.join();
        std::lock_guard<std::mutex> lock(delay_mu);
        // Cleared so a later StartUdp or StartPty can start the threads again.
        delay_stop = false;
    }
};

// --- Faults ----------------------------------------------------------------------------------

bool Faults::Parse(const std::string& text, Faults* out, std::string* error) {
    // Parses comma-separated name=value items, such as "drop=0.1,delay=50,cmd=3", into a fresh
    // Faults. Unnamed fields keep their defaults, and *out is left untouched on error. Empty
    // items, such as from ",," or a trailing comma, are skipped.
    Faults f;
    size_t pos = 0;
    // Setting pos past the end after the last item makes the loop process the final item, even an
    // empty one, exactly once.
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        std::string item =
            text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? text.size() + 1 : comma + 1;
        if (item.empty()) continue;
        size_t eq = item.find('=');
        std::string name = item.substr(0, eq),
                    value = eq == std::string::npos ? "" : item.substr(eq + 1);
        // "silent" only counts without a value. "silent=1" parses as a number and then fails as an
        // unknown fault.
        if (name == "silent" && value.empty()) {
            f.silent = true;
            continue;
        }
        double v = 0;
        if (!ParseReal(value, &v)) {
            if (error) *error = "bad fault value: " + item;
            return false;
        }
        double* p = nullptr;
        if (name == "drop")
            p = &f.drop;
        else if (name == "dup")
            p = &f.duplicate;
        else if (name == "corrupt")
            p = &f.corrupt;
        else if (name == "junk")
            p = &f.junk;
        else if (name == "malformed")
            p = &f.malformed;
        if (p) {
            if (v < 0 || v > 1) {
                if (error) *error = "a fault probability lies in 0..1: " + item;
                return false;
            }
            *p = v;
        } else if (name == "spike") {
            if (v < 0 || v > 1) {
                if (error) *error = "a fault probability lies in 0..1: " + item;
                return false;
            }
            f.spike = v;
        } else if (name == "cmd") {
            // It must be a whole number that fits the seven-bit command compare in Deliver.
            if (v < 1 || v > 127 || v != static_cast<int>(v)) {
                if (error) *error = "a command code lies in 1..127: " + item;
                return false;
            }
            f.only_cmd = static_cast<int>(v);
        } else if (name == "delay" || name == "spikedelay") {
            // Milliseconds, from 0 to 600000.
            if (v < 0 || v > 600000) {
                if (error) *error = "bad delay: " + item;
                return false;
            }
            (name == "delay" ? f.delay_ms : f.spike_ms) = static_cast<int>(v);
        } else {
            if (error) *error = "unknown fault: " + name;
            return false;
        }
    }
    *out = f;
    return true;
}

// --- Device ----------------------------------------------------------------------------------

Device::Device(std::unique_ptr<DeviceImpl> impl) : impl_(std::move(impl)) { impl_->StartWork(); }

// StopAll joins every thread before impl_ and its model are destroyed.
Device::~Device() { impl_->StopAll(); }

std::unique_ptr<Device> Device::CreateEmpty(const Options& options) {
    return std::unique_ptr<Device>(new Device(std::make_unique<DeviceImpl>(options)));
}

// The demo loads before Device's constructor starts the threads, so no tick or flood sees a
// half-built model.
std::unique_ptr<Device> Device::CreateDemo(const Options& options) {
    auto impl = std::make_unique<DeviceImpl>(options);
    impl->model.LoadDemo();
    return std::unique_ptr<Device>(new Device(std::move(impl)));
}

std::unique_ptr<Device> Device::CreateLargeDemo(const Options& options) {
    auto impl = std::make_unique<DeviceImpl>(options);
    impl->model.LoadLargeDemo();
    return std::unique_ptr<Device>(new Device(std::move(impl)));
}

std::unique_ptr<Device> Device::CreateFromText(const std::string& text, const Options& options,
                                               std::string* error) {
    auto impl = std::make_unique<DeviceImpl>(options);
    // Project files carry GBK, as uploaded; a text written by hand may be UTF-8. The header
    // line tells them apart: its Chinese word differs in the two encodings.
    const std::string& utf8 = text.rfind("KVS配置", 0) == 0 ? text : WireToUtf8(text);
    if (!impl->model.ImportConfig(utf8, error)) return nullptr;
    uint8_t slot[3] = {0, 3, 0x53};
    T_GLOAT_SET rec{};
    impl->model.ConfigOperate(1, slot, nullptr, &rec);  // what the device loads at a restart
    // Discards the messages produced by ConfigOperate, since no link is attached yet.
    impl->model.TakeUnsolicited();
    return std::unique_ptr<Device>(new Device(std::move(impl)));
}

LinkCallbacks Device::Callbacks(int* id_out) {
    DeviceImpl* d = impl_.get();
    // The link's id is reserved before the link exists, so that its receive thread can name it.
    int id = d->Attach(LinkSend());
    *id_out = id;
    // The receive lambda captures the Device itself; the key lambda reads the atomic key_byte
    // without taking mu.
    return LinkCallbacks{[this, id](const uint8_t* msg, size_t n) { Receive(id, msg, n); },
                         [d] { return d->key_byte.load(); },
                         [d](const std::string& s) { d->Log(s); }};
}

// Until the send function is set below, Targets skips the reserved id and LinkOf returns nothing,
// so replies to that link are dropped. If Start fails, the reserved id is released.
bool Device::StartUdp(const std::string& address, uint16_t port, std::string* error) {
    DeviceImpl* d = impl_.get();
    if (d->udp) {
        if (error) *error = "UDP already started";
        return false;
    }
    int id = 0;
    auto link = std::make_shared<UdpLink>(Callbacks(&id));
    if (!link->Start(address, port, error)) {
        d->Detach(id);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(d->links_mu);
        d->links[id] = [link](const uint8_t* m, size_t n, bool corrupt) {
            link->Send(m, n, corrupt);
        };
    }
    d->udp = link;
    d->udp_link = id;
    d->StartWork();  // again, after a Stop()
    d->Log("UDP " + address + ":" + std::to_string(link->Port()));
    return true;
}

// 0 when no UDP link is running.
uint16_t Device::UdpPort() const { return impl_->udp ? impl_->udp->Port() : 0; }

// Returns the path the link reports, or an empty string on failure, in which case the reserved id
// is released.
std::string Device::StartPty(const std::string& link_path, std::string* error) {
    DeviceImpl* d = impl_.get();
    if (d->pty) {
        if (error) *error = "pty already started";
        return {};
    }
    int id = 0;
    auto link = std::make_shared<PtyLink>(Callbacks(&id), d->options.pty_baud);
    std::string path = link->Start(link_path, error);
    if (path.empty()) {
        d->Detach(id);
        return {};
    }
    {
        std::lock_guard<std::mutex> lock(d->links_mu);
        d->links[id] = [link](const uint8_t* m, size_t n, bool corrupt) {
            link->Send(m, n, corrupt);
        };
    }
    d->pty = link;
    d->pty_link = id;
    d->StartWork();
    d->Log("串口 " + path);
    return path;
}

void Device::Stop() { impl_->StopAll(); }

// A link attached here gets broadcasts and fault-filtered replies like the UDP and pty links.
int Device::AttachLink(LinkSend send) { return impl_->Attach(std::move(send)); }

void Device::DetachLink(int link) { impl_->Detach(link); }

// Raw bytes go to every link unless the device is silent; no other fault applies.
void Device::Broadcast(const uint8_t* msg, size_t n) {
    for (auto& send : impl_->Targets()) send(msg, n, false);
}

// Under mu, the request is handled, monitors are checked, unsolicited messages are taken and the
// key is refreshed. After that the reply is delivered before the unsolicited messages are
// broadcast, unless faults hold it back.
void Device::Receive(int link, const uint8_t* msg, size_t n) {
    DeviceImpl* d = impl_.get();
    std::vector<uint8_t> reply;
    reply.reserve(256);
    std::vector<Unsolicited> out;
    bool answered;
    {
        std::lock_guard<std::mutex> lock(d->mu);
        answered = d->handler.Handle(msg, n, &reply);
        d->model.CheckMonitors();
        out = d->model.TakeUnsolicited();
        d->UpdateKey();
    }
    if (d->Verbose()) {
        d->Log(RequestHandler::Describe(msg, n));
        if (answered) d->Log(RequestHandler::Describe(reply.data(), reply.size()));
    }
    if (answered) d->Deliver(link, std::move(reply));
    d->Broadcast(out);
}

// Returns the reply to the caller directly, with no faults. Unsolicited messages are discarded.
bool Device::HandleRequest(const uint8_t* msg, size_t n, std::vector<uint8_t>* reply) {
    DeviceImpl* d = impl_.get();
    std::lock_guard<std::mutex> lock(d->mu);
    bool answered = d->handler.Handle(msg, n, reply);
    d->model.CheckMonitors();
    d->model.TakeUnsolicited();
    d->UpdateKey();
    return answered;
}

std::string Device::Key() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->model.Key();
}

std::vector<std::string> Device::ListComponents() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // The manager always comes first, followed by the instances.
    std::vector<std::string> out = {impl_->model.Manager()->name};
    for (const Component* c : impl_->model.Instances()) out.push_back(c->name);
    return out;
}

std::vector<std::string> Device::ListTypes() const {
    std::vector<std::string> out;
    for (const auto& t : Model::Types()) out.push_back(t.name);
    return out;
}

std::vector<AttrInfo> Device::Attributes(const std::string& component) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    std::vector<AttrInfo> out;
    const Component* c = impl_->model.FindComponent(component);
    if (!c) return out;
    for (const auto& a : c->attrs)
        out.push_back({a.name, a.value, a.type, a.flags, a.role, a.options});
    return out;
}

bool Device::GetValue(const std::string& component, const std::string& attribute,
                      std::string* value) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->model.GetValue(component, attribute, value) == kOk;
}

// Like Receive, a set can trigger monitors, and their messages are broadcast after mu is released.
bool Device::SetValue(const std::string& component, const std::string& attribute,
                      const std::string& value) {
    std::vector<Unsolicited> out;
    bool ok;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        ok = impl_->model.SetValue(component, attribute, value) == kOk;
        impl_->model.CheckMonitors();
        out = impl_->model.TakeUnsolicited();
        impl_->UpdateKey();
    }
    impl_->Broadcast(out);
    return ok;
}

// Checks no monitors and broadcasts nothing.
bool Device::SetLink(const std::string& component, const std::string& attribute,
                     const std::string& source) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->model.SetLink(component, attribute, source) == kOk;
}

std::string Device::GetLink(const std::string& component, const std::string& attribute) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    std::string s;
    impl_->model.GetLink(component, attribute, &s);
    return s;
}

std::string Device::AddComponent(const std::string& type) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    std::string name;
    return impl_->model.AddComponent(type, &name) == kOk ? name : std::string();
}

bool Device::DeleteComponent(const std::string& component) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->model.DeleteComponent(component) == kOk;
}

std::string Device::ExportConfig() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->model.ExportConfig();
}

bool Device::ImportConfig(const std::string& text, std::string* error) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->model.ImportConfig(text, error);
}

bool Device::Running() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->model.Running();
}

// mu is released between ticks and each tick's messages are broadcast at once. This works whether
// or not the work thread runs.
void Device::Step(int ticks) {
    for (int i = 0; i < ticks; ++i) {
        std::vector<Unsolicited> out;
        {
            std::lock_guard<std::mutex> lock(impl_->mu);
            if (impl_->model.Running() || impl_->model.Sampling())
                impl_->model.Tick(impl_->options.tick_ms * 1000);
            out = impl_->model.TakeUnsolicited();
        }
        impl_->Broadcast(out);
    }
}

void Device::Restart() {
    std::vector<Unsolicited> out;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->model.Restart();
        out = impl_->model.TakeUnsolicited();
        impl_->UpdateKey();
    }
    impl_->Broadcast(out);
}

// A rate of 0 leaves the flood thread waiting for a new rate. A non-empty attribute must split
// into component and attribute names and be readable.
bool Device::SetEventFlood(int per_second, const std::string& attribute, std::string* error) {
    if (per_second < 0 || per_second > kMaxEventRate) {
        if (error) *error = "the event rate lies in 0.." + std::to_string(kMaxEventRate);
        return false;
    }
    if (!attribute.empty()) {
        std::string comp, attr, value;
        // mu is held only in this block, so it is released before flood_mu is taken.
        std::lock_guard<std::mutex> lock(impl_->mu);
        if (!SplitFullName(attribute, &comp, &attr) ||
            impl_->model.GetValue(comp, attr, &value) != kOk) {
            if (error) *error = "no such attribute: " + attribute;
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> lock(impl_->flood_mu);
        impl_->flood_rate = per_second;
        impl_->flood_attribute = attribute;
        ++impl_->flood_generation;
        impl_->flood_cv.notify_all();
    }
    // Starts the flood thread if none runs. A running thread picks up the change through the new
    // generation.
    impl_->StartFlood();
    return true;
}

uint64_t Device::EventFloodCount() const { return impl_->flood_count.load(); }

// Applies to replies delivered from now on; replies already queued keep their timing.
void Device::SetFaults(const Faults& faults) {
    std::lock_guard<std::mutex> lock(impl_->fault_mu);
    impl_->faults = faults;
}

Faults Device::GetFaults() const {
    std::lock_guard<std::mutex> lock(impl_->fault_mu);
    return impl_->faults;
}

// An empty function turns off logging and makes Verbose false.
void Device::SetLog(std::function<void(const std::string&)> log) {
    std::lock_guard<std::mutex> lock(impl_->log_mu);
    impl_->log = std::move(log);
}

}  // namespace devsim
