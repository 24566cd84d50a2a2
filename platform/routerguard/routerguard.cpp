// An Ice plugin that Debian's glacier2router loads (glacier2router.conf): it cuts the
// client connections that have not logged in within a few seconds, which no property of
// Ice 3.7 or Glacier2 bounds (their timeouts are per read, and a peer that trickles a
// byte every few seconds resets them).
//
// The router's permissions verifier and session manager are this plugin's own objects,
// which forward every call to the master's (CorvanelGuard.PermissionsVerifier and
// CorvanelGuard.SessionManager) and note, from the connection context the router adds,
// which client connection is in a login check and which has logged in. Every half second
// the plugin looks at the router's own sockets on the client port: one that has neither
// logged in nor been in a login check for CorvanelGuard.PreLoginSeconds (since it was
// first seen, or since its last check was answered) is shut down, and the router then
// closes it as a lost connection.
//
// Glacier2 is built with Ice's C++98 mapping, so this plugin is too (unlike the rest of
// the project).

#include <Ice/Ice.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// What the guard knows of the client connections, by "address port" as the router
// names them in its connection context.
class Logins
{
public:
    void checking(const std::string& key, int change)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        int& count = _checking[key];
        count += change;
        if (count <= 0) {
            _checking.erase(key);
            _answered[key] = Clock::now();
        }
    }
    void loggedIn(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _loggedIn[key] = Clock::now();
    }
    // Whether the connection is past its bound: not logged in, in no check, and neither
    // first seen nor last answered within `bound`.
    bool overdue(const std::string& key, Clock::time_point firstSeen, Clock::time_point now, Clock::duration bound)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_loggedIn.count(key) || _checking.count(key))
            return false;
        const auto answered = _answered.find(key);
        const Clock::time_point since = answered == _answered.end() ? firstSeen : std::max(firstSeen, answered->second);
        return now - since > bound;
    }
    // Forgets the connections not open in a look that began at `looked` (those noted
    // since may have opened after it).
    void keepOnly(const std::set<std::string>& open, Clock::time_point looked)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto* noted : {&_loggedIn, &_answered}) {
            for (auto it = noted->begin(); it != noted->end();)
                it = open.count(it->first) || it->second >= looked ? std::next(it) : noted->erase(it);
        }
    }

private:
    std::mutex _mutex;
    std::map<std::string, int> _checking;
    std::map<std::string, Clock::time_point> _answered;
    std::map<std::string, Clock::time_point> _loggedIn;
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
    Forwarded(const Ice::AMD_Object_ice_invokePtr& answer, Logins& logins, const std::string& key, bool check,
              bool create)
        : _answer(answer)
        , _logins(logins)
        , _key(key)
        , _check(check)
        , _create(create)
    {}
    void response(bool ok, const std::pair<const Ice::Byte*, const Ice::Byte*>& out)
    {
        if (_create && ok && !_key.empty())
            _logins.loggedIn(_key);
        _end();
        _answer->ice_response(ok, out);
    }
    void exception(const Ice::Exception& failure)
    {
        _end();
        _answer->ice_exception(failure);
    }

private:
    void _end()
    {
        if (_check && !_key.empty())
            _logins.checking(_key, -1);
    }
    Ice::AMD_Object_ice_invokePtr _answer;
    Logins& _logins;
    std::string _key;
    bool _check;
    bool _create;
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
        const bool check = current.operation == "checkPermissions" || current.operation == "create";
        if (check && !key.empty())
            _logins.checking(key, +1);
        ForwardedPtr forwarded = new Forwarded(answer, _logins, key, check, current.operation == "create");
        try {
            _target->begin_ice_invoke(current.operation, current.mode, in, current.ctx,
                                      Ice::newCallback_Object_ice_invoke(forwarded, &Forwarded::response,
                                                                         &Forwarded::exception));
        } catch (const Ice::Exception& failure) {
            forwarded->exception(failure);
        }
    }

private:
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

class Guard : public Ice::Plugin
{
public:
    explicit Guard(const Ice::CommunicatorPtr& communicator)
        : _communicator(communicator)
    {}

    void initialize()
    {
        const Ice::PropertiesPtr properties = _communicator->getProperties();
        _port = portOf(properties->getProperty("Glacier2.Client.Endpoints"));
        _bound = std::chrono::seconds(properties->getPropertyAsIntWithDefault("CorvanelGuard.PreLoginSeconds", 5));
        // No endpoints: the router reaches it collocated, by its adapter id.
        properties->setProperty("CorvanelGuard.Forwarders.AdapterId", "CorvanelGuard.Forwarders");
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
    }

private:
    void _watch()
    {
        // By socket inode: when it was first seen, and whose it is.
        std::map<ino_t, std::pair<Clock::time_point, std::string>> seen;
        std::unique_lock<std::mutex> lock(_mutex);
        while (!_stopping) {
            lock.unlock();
            const Clock::time_point now = Clock::now();
            std::map<ino_t, std::pair<Clock::time_point, std::string>> still;
            std::set<std::string> open;
            if (DIR* fds = opendir("/proc/self/fd")) {
                while (dirent* entry = readdir(fds)) {
                    char* end = nullptr;
                    const long fd = std::strtol(entry->d_name, &end, 10);
                    if (end == entry->d_name || *end != '\0' || fd == dirfd(fds))
                        continue;
                    struct stat status = {};
                    if (fstat(int(fd), &status) != 0 || !S_ISSOCK(status.st_mode))
                        continue;
                    const auto known = seen.find(status.st_ino);
                    const std::string key = known != seen.end() ? known->second.second : clientOf(int(fd), _port);
                    if (key.empty())
                        continue;
                    const Clock::time_point first = known != seen.end() ? known->second.first : now;
                    open.insert(key);
                    if (_logins.overdue(key, first, now, _bound)) {
                        // The same socket still (its number not taken by a new one).
                        struct stat again = {};
                        if (fstat(int(fd), &again) == 0 && again.st_ino == status.st_ino)
                            shutdown(int(fd), SHUT_RDWR);
                        continue;
                    }
                    still[status.st_ino] = std::make_pair(first, key);
                }
                closedir(fds);
            }
            seen.swap(still);
            _logins.keepOnly(open, now);
            lock.lock();
            _wake.wait_for(lock, std::chrono::milliseconds(500), [this] { return _stopping; });
        }
    }

    Ice::CommunicatorPtr _communicator;
    Logins _logins;
    int _port = 0;
    Clock::duration _bound = std::chrono::seconds(5);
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
