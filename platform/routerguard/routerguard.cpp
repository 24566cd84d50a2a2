// An Ice plugin that Debian's glacier2router loads (glacier2router.conf): it cuts the
// client connections that make no progress towards a login within a few seconds, which no
// property of Ice 3.7 or Glacier2 bounds (their timeouts are per read, and a peer that
// trickles a byte every few seconds resets them), and keeps an address's places from all
// being held by connections that do not log in.
//
// The router's permissions verifier and session manager are this plugin's own objects
// (on a thread of their own), which forward every call to the master's
// (CorvanelGuard.PermissionsVerifier and CorvanelGuard.SessionManager) and note, from the
// connection context the router adds, which client connection is in a login check, which
// has logged in and how many of its checks were refused. Every half second the plugin
// looks at the router's own sockets on the client port and shuts down, for the router to
// close as lost:
// - one not logged in that has waited for its client for CorvanelGuard.PreLoginSeconds
//   since it opened or its last check was answered: time in a check, with bytes the
//   router has not read, or while the router's client thread pool was too busy to
//   dispatch the plugin's ping (a login queued behind other clients' work) is not
//   counted;
// - one whose CorvanelGuard.LoginAttempts checks were refused (a check past them waits
//   for that look, then is refused);
// - of an address past CorvanelGuard.ConnectionsPerAddress connections, the oldest not
//   logged in, those refused before first, then those that sent no login; never one in
//   its first check, one that passed its check or the newest.
//
// Glacier2 is built with Ice's C++98 mapping, so this plugin is too (unlike the rest of
// the project).

#include <Ice/Ice.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// What the guard knows of one client connection from the calls it forwards.
struct Connection
{
    int checking = 0;     // checks and session creations forwarded, not answered
    bool passed = false;  // a right check answered, its session not created yet
    bool loggedIn = false;
    int attempts = 0;     // checks forwarded
    int refused = 0;      // checks answered as wrong
    Clock::time_point answered; // the last answer; the epoch: none
    Clock::time_point noted;    // the last change
    // Whether the router holds the connection's login: a check or its session's creation.
    bool busy() const { return checking > 0 || passed; }
};

// What the guard knows of the client connections, by "address port" as the router
// names them in its connection context.
class Logins
{
public:
    explicit Logins(int attempts)
        : _attempts(attempts)
    {}
    // A check or a session's creation begins; false for a check past the connection's
    // attempts, which is not forwarded.
    bool begin(const std::string& key, bool check)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        Connection& connection = _noted(key);
        if (check) {
            if (connection.attempts >= _attempts)
                return false;
            ++connection.attempts;
        }
        ++connection.checking;
        return true;
    }
    // A check is answered, right or not, or a session's creation, made or not.
    void end(const std::string& key, bool check, bool right)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        Connection& connection = _noted(key);
        --connection.checking;
        connection.answered = connection.noted;
        if (check && right)
            connection.passed = true;
        else if (check)
            ++connection.refused;
        else {
            connection.passed = false;
            connection.loggedIn = connection.loggedIn || right;
        }
    }
    Connection of(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto known = _connections.find(key);
        return known == _connections.end() ? Connection() : known->second;
    }
    int attempts() const { return _attempts; }
    // A check past the connection's attempts, answered (refused) once the guard's next look
    // has closed its connection: answered at once, its client would send the next.
    void hold(const Ice::AMD_Object_ice_invokePtr& answer, const std::vector<Ice::Byte>& refusal)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _held.push_back(std::make_pair(answer, refusal));
    }
    std::vector<std::pair<Ice::AMD_Object_ice_invokePtr, std::vector<Ice::Byte>>> takeHeld()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<std::pair<Ice::AMD_Object_ice_invokePtr, std::vector<Ice::Byte>>> held;
        held.swap(_held);
        return held;
    }
    // Forgets the connections not open in a look that began at `looked` (those noted
    // since may have opened after it).
    void keepOnly(const std::set<std::string>& open, Clock::time_point looked)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto it = _connections.begin(); it != _connections.end();)
            it = open.count(it->first) || it->second.noted >= looked || it->second.checking > 0
                ? std::next(it)
                : _connections.erase(it);
    }

private:
    Connection& _noted(const std::string& key)
    {
        Connection& connection = _connections[key];
        connection.noted = Clock::now();
        return connection;
    }
    const int _attempts;
    std::mutex _mutex;
    std::map<std::string, Connection> _connections;
    std::vector<std::pair<Ice::AMD_Object_ice_invokePtr, std::vector<Ice::Byte>>> _held;
};

std::string connectionKey(const Ice::Context& context)
{
    const auto address = context.find("_con.remoteAddress");
    const auto port = context.find("_con.remotePort");
    if (address == context.end() || port == context.end())
        return std::string();
    return address->second + " " + port->second;
}

// One forwarded call: its answer goes back to the router, and what it says of the login
// to the guard.
class Forwarded : public IceUtil::Shared
{
public:
    Forwarded(const Ice::AMD_Object_ice_invokePtr& answer, Logins& logins, const std::string& key, bool check)
        : _answer(answer)
        , _logins(logins)
        , _key(key)
        , _check(check)
    {}
    void response(bool ok, const std::pair<const Ice::Byte*, const Ice::Byte*>& out)
    {
        // checkPermissions answers its reason, then its bool: the encapsulation's last byte.
        const bool right = ok && (!_check || (out.second - out.first > 6 && out.second[-1] == 1));
        _end(right);
        _answer->ice_response(ok, out);
    }
    void exception(const Ice::Exception& failure)
    {
        _end(false);
        _answer->ice_exception(failure);
    }

private:
    void _end(bool right)
    {
        if (!_key.empty())
            _logins.end(_key, _check, right);
    }
    Ice::AMD_Object_ice_invokePtr _answer;
    Logins& _logins;
    std::string _key;
    bool _check;
};
typedef IceUtil::Handle<Forwarded> ForwardedPtr;

class Forwarder : public Ice::BlobjectArrayAsync
{
public:
    Forwarder(const Ice::ObjectPrx& target, Logins& logins)
        : _target(target)
        , _logins(logins)
    {}
    void ice_invoke_async(const Ice::AMD_Object_ice_invokePtr& answer,
                          const std::pair<const Ice::Byte*, const Ice::Byte*>& in, const Ice::Current& current)
    {
        const std::string key = connectionKey(current.ctx);
        // A login check, or the creation of its session (which follows a right one).
        const bool check = current.operation == "checkPermissions";
        if ((check || current.operation == "create") && !key.empty() && !_logins.begin(key, check)) {
            _refuse(answer, current);
            return;
        }
        ForwardedPtr forwarded = new Forwarded(answer, _logins,
                                               check || current.operation == "create" ? key : std::string(), check);
        try {
            _target->begin_ice_invoke(current.operation, current.mode, in, current.ctx,
                                      Ice::newCallback_Object_ice_invoke(forwarded, &Forwarded::response,
                                                                         &Forwarded::exception));
        } catch (const Ice::Exception& failure) {
            forwarded->exception(failure);
        }
    }

private:
    // A check past the connection's attempts: refused here, after the guard's next look
    // closed the connection, as an SSH server closes one after its tries.
    void _refuse(const Ice::AMD_Object_ice_invokePtr& answer, const Ice::Current& current)
    {
        Ice::OutputStream out(current.adapter->getCommunicator(), current.encoding);
        out.startEncapsulation(current.encoding, Ice::DefaultFormat);
        out.write(std::string("Too many login attempts over one connection; log in again over a new one."));
        out.write(false);
        out.endEncapsulation();
        std::vector<Ice::Byte> bytes;
        out.finished(bytes);
        _logins.hold(answer, bytes);
    }

    Ice::ObjectPrx _target;
    Logins& _logins;
};

// The port of the first endpoint in `endpoints` ("tcp -h 127.0.0.1 -p 4063 -t 10000").
int portOf(const std::string& endpoints)
{
    std::istringstream words(endpoints);
    std::string word;
    while (words >> word) {
        if (word == "-p" && words >> word)
            return std::atoi(word.c_str());
        if (word == ":")
            break;
    }
    return 0;
}

// The peer of a socket of this process on `port`, as the router names it, else empty.
std::string clientOf(int fd, int port)
{
    sockaddr_storage local = {};
    socklen_t size = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return std::string();
    int localPort = 0;
    if (local.ss_family == AF_INET)
        localPort = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    else if (local.ss_family == AF_INET6)
        localPort = ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    if (localPort != port)
        return std::string();
    sockaddr_storage peer = {};
    size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return std::string(); // the listener, or not connected
    char text[INET6_ADDRSTRLEN] = {};
    int peerPort = 0;
    if (peer.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<sockaddr_in*>(&peer);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        peerPort = ntohs(in->sin_port);
    } else if (peer.ss_family == AF_INET6) {
        const auto* in = reinterpret_cast<sockaddr_in6*>(&peer);
        inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
        peerPort = ntohs(in->sin6_port);
    } else {
        return std::string();
    }
    std::ostringstream key;
    key << text << ' ' << peerPort;
    return key.str();
}

// Whether the router holds unread bytes of the socket (a thread pool too busy to read them).
bool unread(int fd)
{
    int bytes = 0;
    return ioctl(fd, FIONREAD, &bytes) == 0 && bytes > 0;
}

// A servant on the router's client thread pool (the server pool, which the router's client
// adapter uses too): a ping the guard sends it at one look and that is not dispatched by
// the next says that pool was busy all the while, reading or dispatching for others.
class Probe : public Ice::Object
{
public:
    void ice_ping(const Ice::Current&) const { _dispatched = true; }
    // Whether the last ping sent was dispatched; a new one is sent when it was.
    bool answered(const Ice::ObjectPrx& self)
    {
        if (_sent && !_dispatched)
            return false;
        _sent = true;
        _dispatched = false;
        try {
            self->begin_ice_ping(Ice::newCallback_Object_ice_ping(ProbeHandle(this), &Probe::_pinged, &Probe::_failed));
        } catch (const Ice::Exception&) {
            _sent = false;
        }
        return true;
    }

private:
    typedef IceUtil::Handle<Probe> ProbeHandle;
    void _pinged() {}
    // A ping that cannot be dispatched says nothing of the pool.
    void _failed(const Ice::Exception&) { _dispatched = true; }

    mutable std::atomic<bool> _dispatched{false};
    bool _sent = false;
};
typedef IceUtil::Handle<Probe> ProbePtr;

class Guard : public Ice::Plugin
{
public:
    explicit Guard(const Ice::CommunicatorPtr& communicator)
        : _communicator(communicator)
        , _logins(communicator->getProperties()->getPropertyAsIntWithDefault("CorvanelGuard.LoginAttempts", 6))
    {}

    void initialize()
    {
        const Ice::PropertiesPtr properties = _communicator->getProperties();
        _port = portOf(properties->getProperty("Glacier2.Client.Endpoints"));
        _bound = std::chrono::seconds(properties->getPropertyAsIntWithDefault("CorvanelGuard.PreLoginSeconds", 5));
        _perAddress = properties->getPropertyAsIntWithDefault("CorvanelGuard.ConnectionsPerAddress", 32);
        // No endpoints: the router reaches it collocated, by its adapter id. Its own thread
        // keeps a check from waiting behind the router's busy client threads on its way here.
        properties->setProperty("CorvanelGuard.Forwarders.AdapterId", "CorvanelGuard.Forwarders");
        if (properties->getProperty("CorvanelGuard.Forwarders.ThreadPool.Size").empty())
            properties->setProperty("CorvanelGuard.Forwarders.ThreadPool.Size", "1");
        const Ice::ObjectAdapterPtr adapter = _communicator->createObjectAdapter("CorvanelGuard.Forwarders");
        const struct
        {
            const char* name;
            const char* target;
        } objects[] = {{"PermissionsVerifier", "CorvanelGuard.PermissionsVerifier"},
                       {"SessionManager", "CorvanelGuard.SessionManager"}};
        for (const auto& object : objects) {
            const Ice::ObjectPrx target = _communicator->propertyToProxy(object.target);
            if (target)
                adapter->add(new Forwarder(target, _logins), Ice::stringToIdentity(std::string("CorvanelGuard/") + object.name));
        }
        adapter->activate();
        properties->setProperty("CorvanelGuard.Probe.AdapterId", "CorvanelGuard.Probe");
        const Ice::ObjectAdapterPtr probing = _communicator->createObjectAdapter("CorvanelGuard.Probe");
        _probe = new Probe;
        // An invocation timeout has Ice dispatch a collocated call on the adapter's pool,
        // never in the calling thread.
        _probeProxy = probing->add(_probe, Ice::stringToIdentity("CorvanelGuard/Probe"))->ice_invocationTimeout(60000);
        probing->activate();
        // The first ping from here: the pool it makes Ice start is not named after the
        // guard's look, whose thread would otherwise start it.
        _probe->answered(_probeProxy);
        if (_port > 0)
            _thread = std::thread([this] { _watch(); });
    }

    void destroy()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stopping = true;
        }
        _wake.notify_all();
        if (_thread.joinable())
            _thread.join();
        _answer(_logins.takeHeld());
    }

private:
    // A client socket as the guard's looks know it.
    struct Seen
    {
        std::string key;
        Clock::time_point first;
        Clock::time_point lastLook;
        // Time spent, since it opened or its last answer, waiting for its client: not
        // logged in, in no check, its bytes read, the client thread pool free.
        Clock::duration waiting = Clock::duration::zero();
        Clock::time_point answered;
    };
    // One open connection of an address in a look, a candidate to make room for a newer.
    struct Place
    {
        int fd;
        ino_t inode;
        Clock::time_point first;
        int rank; // lower is cut first; -1: never
    };

    static void _answer(const std::vector<std::pair<Ice::AMD_Object_ice_invokePtr, std::vector<Ice::Byte>>>& held)
    {
        for (const auto& check : held)
            check.first->ice_response(true, std::make_pair(check.second.data(), check.second.data() + check.second.size()));
    }

    static void _cut(int fd, ino_t inode)
    {
        // The same socket still (its number not taken by a new one).
        struct stat again = {};
        if (fstat(fd, &again) == 0 && again.st_ino == inode)
            shutdown(fd, SHUT_RDWR);
    }

    void _watch()
    {
        pthread_setname_np(pthread_self(), "corvanel-guard");
        std::map<ino_t, Seen> seen;
        std::unique_lock<std::mutex> lock(_mutex);
        while (!_stopping) {
            lock.unlock();
            const Clock::time_point now = Clock::now();
            // A client thread pool busy since the last look held every connection's bytes.
            const bool poolBusy = !_probe->answered(_probeProxy);
            // Held before this look, so their connections are closed by its end.
            const auto held = _logins.takeHeld();
            std::map<ino_t, Seen> still;
            std::set<std::string> open;
            std::map<std::string, std::vector<Place>> byAddress;
            if (DIR* fds = opendir("/proc/self/fd")) {
                while (dirent* entry = readdir(fds)) {
                    char* end = nullptr;
                    const long fd = std::strtol(entry->d_name, &end, 10);
                    if (end == entry->d_name || *end != '\0' || fd == dirfd(fds))
                        continue;
                    struct stat status = {};
                    if (fstat(int(fd), &status) != 0 || !S_ISSOCK(status.st_mode))
                        continue;
                    auto known = seen.find(status.st_ino);
                    Seen socket;
                    if (known != seen.end()) {
                        socket = known->second;
                    } else {
                        socket.key = clientOf(int(fd), _port);
                        socket.first = socket.lastLook = socket.answered = now;
                    }
                    if (socket.key.empty())
                        continue;
                    open.insert(socket.key);
                    const Connection login = _logins.of(socket.key);
                    if (login.answered > socket.answered) {
                        socket.answered = login.answered;
                        socket.waiting = Clock::duration::zero();
                    }
                    const bool busy = login.busy();
                    // A look late by more than a second was kept waiting by the router
                    // itself (the host, a lock its stalled threads hold): not the client.
                    if (!login.loggedIn && !busy && !poolBusy && !unread(int(fd)))
                        socket.waiting += std::min<Clock::duration>(now - socket.lastLook, std::chrono::seconds(1));
                    socket.lastLook = now;
                    const bool spent = login.refused >= _logins.attempts();
                    if (!login.loggedIn && !busy && (socket.waiting > _bound || spent)) {
                        _cut(int(fd), status.st_ino);
                        continue;
                    }
                    still[status.st_ino] = socket;
                    // Cut first to make room: a connection whose logins were refused (between
                    // two or in one), then one that sent none; never one in its first check
                    // (its answer comes within the gate's bound: logins sent at once from
                    // one address, into a master's stop, are all answered), one logged in
                    // or one first seen now.
                    int rank = -1;
                    if (!login.loggedIn && !login.passed && socket.first != now) {
                        if (login.refused > 0)
                            rank = busy ? 1 : 0;
                        else if (!busy && login.attempts == 0)
                            rank = 2;
                    }
                    byAddress[socket.key.substr(0, socket.key.rfind(' '))].push_back(
                        {int(fd), status.st_ino, socket.first, rank});
                }
                closedir(fds);
            }
            // An address past its cap makes room for its newest by cutting its oldest that
            // failed a check or sent none.
            for (auto& address : byAddress) {
                std::vector<Place>& places = address.second;
                if (int(places.size()) <= _perAddress)
                    continue;
                std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
                    return a.rank != b.rank ? a.rank < b.rank : a.first < b.first;
                });
                size_t over = places.size() - size_t(_perAddress);
                for (const Place& place : places) {
                    if (over == 0)
                        break;
                    if (place.rank < 0)
                        continue;
                    _cut(place.fd, place.inode);
                    still.erase(place.inode);
                    --over;
                }
            }
            seen.swap(still);
            _logins.keepOnly(open, now);
            _answer(held);
            lock.lock();
            _wake.wait_for(lock, std::chrono::milliseconds(500), [this] { return _stopping; });
        }
    }

    Ice::CommunicatorPtr _communicator;
    Logins _logins;
    ProbePtr _probe;
    Ice::ObjectPrx _probeProxy;
    int _port = 0;
    Clock::duration _bound = std::chrono::seconds(5);
    int _perAddress = 32;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopping = false;
    std::thread _thread;
};

} // namespace

extern "C" __attribute__((visibility("default"))) Ice::Plugin*
createCorvanelGuard(const Ice::CommunicatorPtr& communicator, const std::string&, const Ice::StringSeq&)
{
    return new Guard(communicator);
}
