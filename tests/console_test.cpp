// Drives vostrel-console through a pseudo-terminal as a terminal program
// would: lines ended by CR, answers read back, reports on the UART file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

// The command that starts the console (an emulator first, when cross-built).
std::vector<std::string> console_command;

class ConsoleOverPty : public ::testing::Test {
  protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        // The console must hold no end of its own terminal's master.
        ASSERT_EQ(fcntl(master_, F_SETFD, FD_CLOEXEC), 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        const std::string slave_path = ptsname(master_);
        // Raw from the start, so nothing is echoed or translated before
        // the console has set the line up itself.
        slave_ = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave_, 0);
        struct termios mode;
        ASSERT_EQ(tcgetattr(slave_, &mode), 0);
        cfmakeraw(&mode);
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &mode), 0);

        char uart_template[] = "/tmp/vostrel-uart-XXXXXX";
        int uart = mkstemp(uart_template);
        ASSERT_GE(uart, 0);
        close(uart);
        uart_path_ = uart_template;

        std::vector<std::string> args = console_command;
        for (const char *arg : {"--tty", slave_path.c_str(), "--level", "1", "--uart", uart_path_.c_str()}) {
            args.emplace_back(arg);
        }
        std::vector<char *> argv;
        for (std::string &arg : args) argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawnp(&console_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    }

    void TearDown() override {
        if (console_ > 0) {
            close(master_);
            close(slave_);
            int status = 0;
            // The console ends when the terminal hangs up; make sure.
            for (int i = 0; i < 100 && waitpid(console_, &status, WNOHANG) == 0; i++) usleep(50000);
            if (waitpid(console_, &status, WNOHANG) == 0) {
                kill(console_, SIGKILL);
                waitpid(console_, &status, 0);
            }
        }
        if (!uart_path_.empty()) unlink(uart_path_.c_str());
    }

    // Types a line and reads until the answer's final result code.
    std::string Exchange(const std::string &line) {
        if (write(master_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "(write failed)";
        std::string answer;
        while (!EndsWith(answer, "\r\nOK\r\n") && !EndsWith(answer, "\r\nERROR\r\n")) {
            struct pollfd ready = {master_, POLLIN, 0};
            if (poll(&ready, 1, 20000) <= 0) return answer + "(timed out)";
            char chunk[256];
            ssize_t n = read(master_, chunk, sizeof chunk);
            if (n <= 0) return answer + "(hung up)";
            answer.append(chunk, static_cast<size_t>(n));
        }
        return answer;
    }

    std::string Uart() const {
        std::ifstream file(uart_path_, std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        return bytes.str();
    }

  private:
    static bool EndsWith(const std::string &text, const std::string &end) {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }

    int master_ = -1;
    int slave_ = -1;
    pid_t console_ = -1;
    std::string uart_path_;
};

TEST_F(ConsoleOverPty, AnswersCommandLinesEndedByCarriageReturn) {
    EXPECT_EQ(Exchange("AT\r"), "\r\nOK\r\n");
    EXPECT_EQ(Exchange("AT+SUM=40,2\r"), "\r\n+SUM: 42\r\n\r\nOK\r\n");
    EXPECT_EQ(Exchange("AT+ECHO=1,\"a,b\"\r"), "\r\n+ECHO: 1\r\n\r\n+ECHO: \"a\r\n\r\n+ECHO: b\"\r\n\r\nOK\r\n");
    EXPECT_EQ(Exchange("AT+RAW=x,\"a,b\",3\r"), "\r\n+RAW: \"a,b\",3\r\n\r\nOK\r\n");
    EXPECT_EQ(Exchange("AT+SEQ\r"), "\r\n+SEQ: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(Exchange("AT+NOPE=1\r"), "\r\nERROR\r\n");
    EXPECT_EQ(Uart(), "") << "accepted lines report nothing at level 1";
}

TEST_F(ConsoleOverPty, DumpsARejectedLineOnTheUartAtLevelOne) {
    EXPECT_EQ(Exchange("hi\r"), "\r\nERROR\r\n");
    EXPECT_EQ(Uart(), "received invalid data\r\nreceivedCmd[0] = 68\r\nreceivedCmd[1] = 69\r\n"
                      "receivedCmd[2] = 0D\r\n");
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    console_command.assign(argv + 1, argv + argc);
    if (console_command.empty()) {
        fprintf(stderr, "usage: console_test [EMULATOR...] CONSOLE\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
