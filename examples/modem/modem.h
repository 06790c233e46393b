// A simulated GSM/LTE modem: the V.250 command state, a subset of 3GPP
// TS 27.007 and 27.005, and fixed identities, answering command lines that
// the session frames. Everything that takes a line apart or puts an answer
// together goes through libvostrel.
#pragma once

#include <stdint.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"

namespace modem {

// The modem's fixed identities.
struct Identity {
    const char *manufacturer = "vostrel";
    const char *model = "vostrel-modem";
    const char *revision = "1.0.0";
    const char *imei = "350000000000006";
    const char *imsi = "001010123456789";
    const char *iccid = "89001012345678901234";
    const char *operator_long = "Vostrel Test";
    const char *operator_short = "Vostrel";
    const char *operator_numeric = "00101";
    const char *lac = "1A2B";
    const char *cell = "00C0FFEE";
    const char *service_centre = "+15550000000";
    const char *own_number = "+15551230000";
};

class Modem {
  public:
    Modem();

    // The answer to one command line, without its S3: empty for a line that
    // holds no "AT" (V.250 ignores it); otherwise information text and one
    // final result code (or, after AT+CMGS, the prompt for a message).
    std::string Execute(const std::string &line);

    // After a prompt: the message the DTE sent, up to its Ctrl-Z, or none.
    bool AwaitingMessage() const { return awaiting_message_; }
    std::string SendMessage(const std::string &message);
    std::string CancelMessage();

    // Data mode, entered with CONNECT (ATD*99#) and left with "+++".
    bool InDataMode() const { return data_mode_; }
    std::string LeaveDataMode();

    // Unsolicited result codes that state changes produced, in order.
    std::string TakeUnsolicited();

    // The DTE went away: calls, data mode and a pending message end,
    // settings stay.
    void Disconnected();
    // The DTE dropped DTR: the same, and in data mode the NO CARRIER that
    // tells it so (nothing otherwise).
    std::string CarrierLost();

    bool Echo() const { return echo_; }
    bool Verbose() const { return verbose_; }
    bool Quiet() const { return quiet_; }
    char LineEnd() const { return static_cast<char>(s_[3]); }
    char ResponseFormat() const { return static_cast<char>(s_[4]); }
    char Backspace() const { return static_cast<char>(s_[5]); }
    std::string ErrorAnswer() const;

  private:
    enum class Form { kExecute, kRead, kTest, kSet };
    enum class Final { kOk, kConnect, kNoCarrier, kError, kCmeError, kCmsError, kNone };

    // What one command leaves for the line's answer.
    struct Result {
        Final final = Final::kOk;
        int error = 0;  // of +CME ERROR and +CMS ERROR
        static Result Ok() { return {}; }
        static Result Failed() { return {Final::kError, 0}; }
        static Result Cme(int error) { return {Final::kCmeError, error}; }
        static Result Cms(int error) { return {Final::kCmsError, error}; }
    };

    struct Call {
        int index;
        std::string number;
    };
    struct Message {
        int index;
        int status;  // 0 received unread, 1 read, 2 stored unsent, 3 sent
        std::string body;
        size_t length;  // of its TPDU, in octets
    };

    using Handler = std::function<Result(Form, const std::vector<std::string> &, const std::string &)>;

    void Reset();
    Result Run(const Command &command);
    Result RunBasic(const std::string &command);
    Result RunExtended(const std::string &command);
    std::string Framed(const std::string &information) const;
    std::string FinalCode(const Result &result) const;
    std::string Answer(const Result &result);
    void Say(const std::string &information) { information_.push_back(information); }
    void Unsolicited(const std::string &text);
    void Register(const char *name, Handler handler);
    void RegisterCommands();
    void RegistrationChanged();

    // Registration: +CREG (circuit), +CGREG (packet), +CEREG (EPS).
    bool Registered() const { return functionality_ == 1 && operator_mode_ != 2; }
    std::string RegistrationStatus(const char *name, int mode, bool unsolicited) const;
    Result RegistrationCommand(const char *name, int highest, int *mode, Form form,
                               const std::vector<std::string> &fields);
    // A setting that is one number of a list: read, test and set forms.
    Result NumberSetting(const char *name, const char *range, const std::vector<int> &allowed, int *value,
                         Form form, const std::vector<std::string> &fields);

    Result Operator(Form form, const std::vector<std::string> &fields);
    Result RestrictedSim(Form form, const std::vector<std::string> &fields);
    Result ListCalls(Form form);
    Result Dial(const std::string &number);
    Result PacketContext(Form form, const std::vector<std::string> &fields, const std::string &parameters);
    Result ActivateContext(Form form, const std::vector<std::string> &fields);
    Result MessageStorage(Form form, const std::vector<std::string> &fields);
    Result StartMessage(Form form, const std::vector<std::string> &fields);
    Result ListMessages(Form form, const std::vector<std::string> &fields);
    Result ReadMessage(Form form, const std::vector<std::string> &fields);
    Result DeleteMessage(Form form, const std::vector<std::string> &fields);

    Identity identity_;
    std::map<std::string, Handler> commands_;

    // Settings that Z and &F put back.
    bool echo_ = true;
    bool verbose_ = true;
    bool quiet_ = false;
    std::array<int, 13> s_{};
    int cmee_ = 0;
    int creg_ = 0;
    int cgreg_ = 0;
    int cereg_ = 0;
    int clip_ = 0;
    int crc_ = 0;
    int ccwa_ = 0;
    int cmgf_ = 0;
    int csms_ = 0;
    int fax_class_ = 0;
    std::string cscs_ = "IRA";
    std::array<int, 5> cnmi_{};
    std::string storages_[3] = {"SM", "SM", "SM"};

    // The modem's state.
    int functionality_ = 1;
    int operator_mode_ = 0;
    int operator_format_ = 0;
    int attached_ = 1;
    bool registered_ = true;  // as last reported
    std::map<int, std::string> contexts_;  // cid: the definition behind it
    std::map<int, int> active_;            // cid: state
    std::vector<Call> calls_;
    std::vector<Message> messages_;
    int next_message_reference_ = 0;
    std::string pending_destination_;
    bool awaiting_message_ = false;
    bool data_mode_ = false;

    // The answer under way, and codes for later.
    std::vector<std::string> information_;
    std::string unsolicited_;
};

}  // namespace modem
