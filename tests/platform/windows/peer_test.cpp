// The Windows peer check on real loopback connections: from this process, from a second
// process of the same user (windows_peer_client.exe, beside this program), and from peers
// that closed or reset before the check; and the owner test of a process on its own. Wine's
// TCP table names no owning process (its sockets live in the Wine server), so under Wine the
// check must call itself unavailable, and only the owner test runs. Peers of other users need
// a second account, which these tests do not create; a server of another user is simulated by
// handing the owner test another SID.
#include "platform/peer.hpp"

#include "platform/windows/peer_owner.hpp"
#include "platform/windows/system_error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace orvessa::platform {
namespace {

char const* name_of(PeerVerdict verdict)
{
    switch (verdict) {
    case PeerVerdict::trusted:
        return "trusted";
    case PeerVerdict::refused:
        return "refused";
    case PeerVerdict::unknown:
        return "unknown";
    }
    return "?";
}

bool under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::uint64_t now()
{
    FILETIME time;
    ::GetSystemTimePreciseAsFileTime(&time);
    return std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime;
}

std::vector<unsigned char> well_known_sid(WELL_KNOWN_SID_TYPE type)
{
    std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = SECURITY_MAX_SID_SIZE;
    if (!::CreateWellKnownSid(type, nullptr, sid.data(), &size)) throw std::runtime_error("CreateWellKnownSid failed");
    sid.resize(size);
    return sid;
}

class Socket {
public:
    explicit Socket(SOCKET socket = INVALID_SOCKET) : socket_(socket) {}
    Socket(Socket&& other) noexcept : socket_(std::exchange(other.socket_, INVALID_SOCKET)) {}
    Socket& operator=(Socket&& other) noexcept
    {
        std::swap(socket_, other.socket_);
        return *this;
    }
    ~Socket()
    {
        if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    }
    SOCKET get() const { return socket_; }

private:
    SOCKET socket_;
};

// A loopback listener of the parameter's family, clients of it in this process or in
// windows_peer_client.exe, and the accepted ends.
class WindowsPeer : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &winsock_), 0);
        ipv6_ = GetParam();
        listener_ = Socket(::socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP));
        ASSERT_NE(listener_.get(), INVALID_SOCKET);
        sockaddr_storage address{};
        int size = 0;
        if (ipv6_) {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
            in6.sin6_family = AF_INET6;
            in6.sin6_addr = in6addr_loopback;
            size = sizeof in6;
        } else {
            auto& in = reinterpret_cast<sockaddr_in&>(address);
            in.sin_family = AF_INET;
            in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof in;
        }
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 && ipv6_)
            GTEST_SKIP() << "no IPv6 loopback here";
        ASSERT_EQ(::listen(listener_.get(), 16), 0);
        ASSERT_EQ(::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
        address_ = address;
        address_size_ = size;
    }
    void TearDown() override { ::WSACleanup(); }

    Socket connect_here() const
    {
        Socket client(::socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP));
        EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr const*>(&address_), address_size_), 0);
        return client;
    }

    Socket accept_one() const { return Socket(::accept(listener_.get(), nullptr, nullptr)); }

    std::uint16_t port() const
    {
        return ntohs(ipv6_ ? reinterpret_cast<sockaddr_in6 const&>(address_).sin6_port
                           : reinterpret_cast<sockaddr_in const&>(address_).sin_port);
    }

    // windows_peer_client.exe connecting to the listener and then doing `what`.
    PROCESS_INFORMATION start_client(char const* what) const
    {
        wchar_t self[MAX_PATH];
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::filesystem::path const client = std::filesystem::path(self).parent_path() / L"windows_peer_client.exe";
        std::wstring command = L"\"" + client.native() + L"\" " + (ipv6_ ? L"::1 " : L"127.0.0.1 ") +
                               std::to_wstring(port()) + L" " + std::wstring(what, what + std::strlen(what));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &process))
            ADD_FAILURE() << "cannot start " << client.string() << ": " << windows::last_windows_error().message();
        if (process.hThread != nullptr) ::CloseHandle(process.hThread);
        return process;
    }

    static DWORD finish(PROCESS_INFORMATION const& process)
    {
        DWORD code = 99;
        if (process.hProcess == nullptr) return code;
        ::WaitForSingleObject(process.hProcess, 60'000);
        ::GetExitCodeProcess(process.hProcess, &code);
        ::CloseHandle(process.hProcess);
        return code;
    }

    // Blocks until the peer has closed or reset the connection.
    static void wait_for_close(Socket const& connection)
    {
        char received;
        while (::recv(connection.get(), &received, 1, 0) > 0) {
        }
    }

    WSADATA winsock_{};
    bool ipv6_ = false;
    Socket listener_;
    sockaddr_storage address_{};
    int address_size_ = 0;
};

// The same with the check, where the system names owners: not under Wine.
class WindowsPeerCheck : public WindowsPeer {
protected:
    void SetUp() override
    {
        WindowsPeer::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        checker_.emplace(PeerCheck::create(listener_.get()));
        if (under_wine() && !check().available()) GTEST_SKIP() << "Wine: " << check().description();
        ASSERT_TRUE(check().available()) << check().description();
        EXPECT_EQ(check().problem(), "");
    }

    PeerCheck const& check() const { return *checker_; }

private:
    std::optional<PeerCheck> checker_;
};

TEST_P(WindowsPeerCheck, AConnectionFromThisProcessIsTrusted)
{
    Socket const client = connect_here();
    Socket const accepted = accept_one();
    EXPECT_STREQ(name_of(check().check(accepted.get())), "trusted");
}

TEST_P(WindowsPeerCheck, AnotherProcessOfTheSameUserIsTrusted)
{
    PROCESS_INFORMATION const client = start_client("stay");
    {
        Socket const accepted = accept_one();
        EXPECT_STREQ(name_of(check().check(accepted.get())), "trusted");
    }
    EXPECT_EQ(finish(client), 0u);
}

TEST_P(WindowsPeerCheck, APeerThatClosedOrResetBeforeTheCheckIsRefused)
{
    for (char const* leaving : {"close", "reset"}) {
        PROCESS_INFORMATION const client = start_client(leaving);
        Socket const accepted = accept_one();
        wait_for_close(accepted);
        EXPECT_EQ(finish(client), 0u) << leaving;
        EXPECT_STREQ(name_of(check().check(accepted.get())), "refused") << leaving;
    }
}

TEST_P(WindowsPeerCheck, AHandleThatIsNoTcpConnectionIsUnknown)
{
    Socket const udp(::socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    ASSERT_EQ(::connect(udp.get(), reinterpret_cast<sockaddr const*>(&address_), address_size_), 0);
    EXPECT_STREQ(name_of(check().check(udp.get())), "unknown");
    EXPECT_STREQ(name_of(check().check(INVALID_SOCKET)), "unknown");
}

// Under Wine the table lists the server's own listener with no process: no socket's owner can
// be named there. The check says so and judges nothing, so that the server carries on and says
// why at start-up.
TEST_P(WindowsPeer, WhereTheTableNamesNoOwnerTheCheckIsUnavailableAndJudgesNothing)
{
    if (!under_wine()) GTEST_SKIP() << "Windows names the owning process";
    PeerCheck const check = PeerCheck::create(listener_.get());
    EXPECT_FALSE(check.available());
    EXPECT_EQ(check.description(),
              "peer users cannot be told apart: the TCP table names no owning process of a socket");
    Socket const client = connect_here();
    Socket const accepted = accept_one();
    EXPECT_STREQ(name_of(check.check(accepted.get())), "unknown");
}

// The owner test on its own, with a live second process of this user: trusted only for the
// server's own user (or LocalSystem), and only for a process that existed when the table
// was read.
TEST_P(WindowsPeer, TheOwningProcessIsTrustedOnlyAsTheServersUserAndWhenItPredatesTheQuery)
{
    auto const self = windows::process_user(::GetCurrentProcess());
    ASSERT_TRUE(self);
    std::uint64_t const before_client = now();
    PROCESS_INFORMATION const client = start_client("stay");
    Socket accepted = accept_one();  // the client is running by now
    std::uint64_t const after_client = now();
    auto const everyone = well_known_sid(WinWorldSid);
    auto const system = well_known_sid(WinLocalSystemSid);

    struct Case {
        char const* name;
        DWORD pid;
        std::vector<unsigned char> const& server_user;
        std::uint64_t asked_at;
        char const* expected;
    };
    Case const cases[] = {
        {"this process", ::GetCurrentProcessId(), *self, after_client, "trusted"},
        {"another process of the server's user", client.dwProcessId, *self, after_client, "trusted"},
        {"a server of another user", client.dwProcessId, everyone, after_client, "refused"},
        {"a server running as LocalSystem", client.dwProcessId, system, after_client, "refused"},
        {"a process started after the table was read", client.dwProcessId, *self, before_client - 1, "refused"},
    };
    for (Case const& c : cases)
        EXPECT_STREQ(name_of(windows::owner_verdict(c.pid, c.server_user, c.asked_at)), c.expected) << c.name;

    DWORD const ended = client.dwProcessId;
    accepted = Socket();  // the client's cue to end
    EXPECT_EQ(finish(client), 0u);
    EXPECT_STREQ(name_of(windows::owner_verdict(ended, *self, now())), "refused") << "a process that has ended";
}

std::string family_name(::testing::TestParamInfo<bool> const& info) { return info.param ? "IPv6" : "IPv4"; }

INSTANTIATE_TEST_SUITE_P(Peer, WindowsPeer, ::testing::Values(false, true), family_name);
INSTANTIATE_TEST_SUITE_P(Peer, WindowsPeerCheck, ::testing::Values(false, true), family_name);

}  // namespace
}  // namespace orvessa::platform
