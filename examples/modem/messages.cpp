#include "messages.h"

#include <algorithm>

#include "core.h"
#include "library.h"
#include "sms_pdu.h"
#include "text.h"

namespace modem {
namespace {

// The <stat> of text mode, by the number of PDU mode.
const char *const kStatus[] = {"REC UNREAD", "REC READ", "STO UNSENT", "STO SENT", "ALL"};

// A received message stored on the SIM at the start, from +15550001111:
// "Hello".
constexpr const char kStoredPdu[] = "07915155000000F0040B915155001011F1000062212221000000" "05C8329BFD06";
constexpr size_t kStoredPduLength = 24;

MessageStore &Store(Core &core, int which) { return core.messages.stores[core.messages.storages[which]]; }

// The lowest free index of a store; 0 when it is full.
int FreeIndex(const MessageStore &store) {
    int index = 1;
    for (const Message &message : store.messages) index += message.index == index ? 1 : 0;
    return static_cast<size_t>(index) <= store.size ? index : 0;
}

// Puts a message into a store in the order of indexes; its index, or 0
// when the store is full.
int Stored(MessageStore &store, int status, const std::string &pdu, size_t length) {
    const int index = FreeIndex(store);
    if (index == 0) return 0;
    store.messages.push_back({index, status, pdu, length});
    std::sort(store.messages.begin(), store.messages.end(),
              [](const Message &a, const Message &b) { return a.index < b.index; });
    return index;
}

// The error of a command that needs the SIM and the messages on it.
int Unavailable(const Core &core) { return SimLockCmsError(core); }

bool SameNumber(const std::string &a, const std::string &b) {
    auto digits = [](const std::string &number) { return number[0] == '+' ? number.substr(1) : number; };
    return !a.empty() && !b.empty() && digits(a) == digits(b);
}

// The user data of a message as text mode shows it: the text in the DTE's
// character set, or in hexadecimal octet by octet when it is UCS2 or 8-bit
// data or starts with a header (27.005 3.1).
std::string ShownData(const Core &core, const ShortMessage &message) {
    if (message.header || AlphabetOf(message.dcs) != Alphabet::kGsm7) return Hex(message.data);
    return core.ToTerminal(message.text);
}

// A status report as text mode shows it (27.005 3.4.1):
// <fo>,<mr>,<ra>,<tora>,<scts>,<dt>,<st>.
std::string ReportFields(const Core &core, const StatusReport &report) {
    return Decimal(report.first_octet) + "," + Decimal(report.reference) + "," +
           Quoted(core.ToTerminal(report.recipient)) + "," + Decimal(report.recipient_type) + "," +
           Quoted(report.submitted) + "," + Quoted(report.discharged) + "," + Decimal(report.status);
}

// The network's report of the message with reference to recipient, which
// asked for one: passed on at once as +CDS when +CNMI's <ds> is 1 (to be
// acknowledged in phase 2+), else stored where received messages go,
// indicated with +CDSI when <ds> is 2; a full store drops it.
void ReportStatus(Core &core, int reference, const std::string &recipient) {
    MessageState &messages = core.messages;
    const int status = messages.report_status;
    messages.report_status = 0;
    const std::optional<Pdu> pdu =
        EncodeStatusReport(core.identity.service_centre, reference, recipient, core.clock(), status);
    if (!pdu) return;
    const std::array<int, 5> &cnmi = messages.settings.cnmi;
    const bool indicated = cnmi[0] != 0;
    if (indicated && cnmi[3] == 1) {
        if (messages.settings.cmgf == 0) {
            core.Unsolicited("+CDS: " + Decimal(static_cast<int>(pdu->tpdu_length)), pdu->hex);
        } else {
            core.Unsolicited("+CDS: " + ReportFields(core, *DecodeStatusReport(pdu->hex, pdu->tpdu_length)));
        }
        messages.awaiting_acknowledgement = messages.settings.csms == 1;
        return;
    }
    const int index = Stored(Store(core, 2), 0, pdu->hex, pdu->tpdu_length);
    if (index != 0 && indicated && cnmi[3] == 2) {
        core.Unsolicited("+CDSI: " + Quoted(messages.storages[2]) + "," + Decimal(index));
    }
}

// The header of a stored message in a list or read ("+CMGL: <index>,"
// or "+CMGR: " in front), in PDU mode or text mode, and the data under it.
void SayMessage(Core &core, const std::string &prefix, const Message &message) {
    if (core.messages.settings.cmgf == 0) {
        core.Say(prefix + Decimal(message.status) + ",," + Decimal(static_cast<int>(message.length)));
        core.Say(message.pdu);
        return;
    }
    const std::string status = Quoted(kStatus[message.status]);
    if (const std::optional<StatusReport> report = DecodeStatusReport(message.pdu, message.length)) {
        core.Say(prefix + status + "," + ReportFields(core, *report));
        return;
    }
    const std::optional<ShortMessage> decoded = DecodePdu(message.pdu, message.length);
    const ShortMessage shown = decoded.value_or(ShortMessage());
    std::string header = prefix + status + "," + Quoted(core.ToTerminal(shown.address)) + ",";
    if (shown.deliver) header += "," + Quoted(shown.timestamp);
    core.Say(header);
    core.Say(ShownData(core, shown));
}

// A message sent: its reference. One to the modem's own number comes back
// to it; the report that it asks for follows.
int Send(Core &core, const ShortMessage &message) {
    MessageState &messages = core.messages;
    const int reference = messages.next_reference;
    messages.next_reference = (messages.next_reference + 1) % 256;
    if (SameNumber(message.address, core.identity.own_number) && AlphabetOf(message.dcs) != Alphabet::kEightBit) {
        std::optional<Pdu> back = EncodeDeliver(core.identity.service_centre, core.identity.own_number, message.text,
                                                core.clock());
        if (back) DeliverMessage(core, back->hex, back->tpdu_length);
    }
    if (message.report_requested) ReportStatus(core, reference, message.address);
    return reference;
}

// The refusal the network has for the next message sent; 0 for none.
int TakeRefusal(Core &core) {
    const int cause = core.messages.refusal;
    core.messages.refusal = 0;
    return cause;
}

// The answer to a message sent after the prompt of +CMGS: its reference
// put in front of the final OK through AddIndex.
std::string SentAnswer(Core &core, const ShortMessage &message) {
    if (const int cause = TakeRefusal(core)) return core.Answer(Result::Cms(cause));
    const std::string reference = Decimal(Send(core, message));
    if (core.v250.verbose && !core.v250.quiet) {
        const std::string template_answer = core.Framed("+CMGS: ") + core.FinalCode(Result::Ok());
        return Text(HeapString(AddIndex(reference.c_str(), template_answer.c_str())));
    }
    return core.Framed("+CMGS: " + reference) + core.FinalCode(Result::Ok());
}

// The text of text mode after the prompt, in the character set that +CSCS
// and +CSMP's data coding scheme give, as an SMS-SUBMIT.
std::optional<Pdu> TextSubmit(Core &core, const std::string &destination, const std::string &typed) {
    const std::array<int, 4> &csmp = core.messages.settings.csmp;
    const bool ucs2 = AlphabetOf(csmp[3]) == Alphabet::kUcs2;
    std::optional<std::string> text = ucs2 ? FromUcs2Hex(typed) : core.FromTerminal(typed);
    if (!text) return std::nullopt;
    return EncodeSubmit(destination, *text, csmp[0], csmp[1], csmp[2], ucs2);
}

// The PDU of PDU mode after the prompt: hexadecimal, blanks and line ends
// left out.
std::string TypedPdu(const std::string &typed) {
    std::string pdu;
    for (char c : typed) {
        if (c != '\r' && c != '\n' && c != ' ') pdu += c;
    }
    return pdu;
}

// +CMGS=<length> in PDU mode, +CMGS=<da>[,<toda>] in text mode: the
// prompt, then the message up to Ctrl-Z.
Result StartSending(Core &core, const Request &request) {
    if (request.form == Form::kTest) return Result::Ok();
    const std::vector<std::string> &fields = request.fields;
    if (request.form != Form::kSet || fields.empty() || fields.size() > 2) return Result::Cms(kCmsOperationNotAllowed);
    if (Unavailable(core) != 0) return Result::Cms(Unavailable(core));
    if (!Registered(core) && !IsRegistered(PacketStatus(core))) return Result::Cms(kCmsNoNetworkService);
    if (core.messages.settings.cmgf == 0) {
        const int length = Natural(fields, 0);
        if (length < 1 || length > 164) return Result::Cms(kInvalidPduParameter);
        core.prompt = [&core, length](const std::string &typed) {
            std::optional<ShortMessage> message = DecodePdu(TypedPdu(typed), static_cast<size_t>(length));
            if (!message || message->deliver) return core.Answer(Result::Cms(kInvalidPduParameter));
            return SentAnswer(core, *message);
        };
        return Result::Prompt();
    }
    const std::optional<std::string> destination = core.FromTerminal(Unquoted(fields[0]));
    if (!destination || destination->empty()) return Result::Cms(kInvalidTextParameter);
    core.prompt = [&core, destination](const std::string &typed) {
        std::optional<Pdu> pdu = TextSubmit(core, *destination, typed);
        if (!pdu) return core.Answer(Result::Cms(kInvalidTextParameter));
        return SentAnswer(core, *DecodePdu(pdu->hex, pdu->tpdu_length));
    };
    return Result::Prompt();
}

// +CMGW=<length>[,<stat>] in PDU mode, +CMGW[=<oa/da>[,<type>[,<stat>]]]
// in text mode: the prompt, then the message to store where +CPMS writes.
Result StartWriting(Core &core, const Request &request) {
    if (request.form == Form::kTest) return Result::Ok();
    if (Unavailable(core) != 0) return Result::Cms(Unavailable(core));
    const std::vector<std::string> &fields = request.fields;
    const bool pdu_mode = core.messages.settings.cmgf == 0;
    if (request.form == Form::kRead || (pdu_mode && request.form != Form::kSet) || fields.size() > (pdu_mode ? 2 : 3)) {
        return Result::Cms(kCmsOperationNotAllowed);
    }
    if (FreeIndex(Store(core, 1)) == 0) return Result::Cms(kCmsMemoryFull);
    if (pdu_mode) {
        const int length = Natural(fields, 0), status = NaturalOr(fields, 1, 2);
        if (length < 1 || length > 164 || status < 0 || status > 3) return Result::Cms(kInvalidPduParameter);
        core.prompt = [&core, length, status](const std::string &typed) {
            const std::string pdu = TypedPdu(typed);
            std::optional<ShortMessage> message = DecodePdu(pdu, static_cast<size_t>(length));
            // A received message is stored as received, one to send as unsent or sent.
            if (!message || message->deliver != (status < 2)) return core.Answer(Result::Cms(kInvalidPduParameter));
            const int index = Stored(Store(core, 1), status, pdu, static_cast<size_t>(length));
            if (index == 0) return core.Answer(Result::Cms(kCmsMemoryFull));
            core.Say("+CMGW: " + Decimal(index));
            return core.Answer(Result::Ok());
        };
        return Result::Prompt();
    }
    const std::optional<std::string> address = core.FromTerminal(fields.empty() ? "" : Unquoted(fields[0]));
    int status = 2;
    if (fields.size() > 2) {
        status = -1;
        for (int i = 2; i < 4; i++) {
            if (Unquoted(fields[2]) == kStatus[i]) status = i;
        }
    }
    if (!address || status < 0) return Result::Cms(kInvalidTextParameter);
    core.prompt = [&core, address, status](const std::string &typed) {
        std::optional<Pdu> pdu = TextSubmit(core, *address, typed);
        if (!pdu) return core.Answer(Result::Cms(kInvalidTextParameter));
        const int index = Stored(Store(core, 1), status, pdu->hex, pdu->tpdu_length);
        if (index == 0) return core.Answer(Result::Cms(kCmsMemoryFull));
        core.Say("+CMGW: " + Decimal(index));
        return core.Answer(Result::Ok());
    };
    return Result::Prompt();
}

// +CMSS=<index>[,<da>[,<toda>]]: a stored message sent from where +CPMS
// writes; it is then stored as sent.
Result SendStored(Core &core, const Request &request) {
    const std::vector<std::string> &fields = request.fields;
    if (request.form != Form::kSet || fields.empty() || fields.size() > 3) return Result::Cms(kCmsOperationNotAllowed);
    if (Unavailable(core) != 0) return Result::Cms(Unavailable(core));
    if (!Registered(core) && !IsRegistered(PacketStatus(core))) return Result::Cms(kCmsNoNetworkService);
    const int index = Natural(fields, 0);
    std::vector<Message> &stored = Store(core, 1).messages;
    auto found = std::find_if(stored.begin(), stored.end(), [index](const Message &m) { return m.index == index; });
    if (found == stored.end()) return Result::Cms(kInvalidMemoryIndex);
    std::optional<ShortMessage> message = DecodePdu(found->pdu, found->length);
    if (!message || message->deliver) return Result::Cms(kCmsOperationNotAllowed);
    if (fields.size() > 1) message->address = Unquoted(fields[1]);
    if (const int cause = TakeRefusal(core)) return Result::Cms(cause);
    found->status = 3;
    core.Say("+CMSS: " + Decimal(Send(core, *message)));
    return Result::Ok();
}

Result ListMessages(Core &core, const Request &request) {
    const bool pdu_mode = core.messages.settings.cmgf == 0;
    const std::vector<std::string> &fields = request.fields;
    if (request.form == Form::kTest) {
        core.Say(pdu_mode ? "+CMGL: (0,1,2,3,4)"
                          : "+CMGL: (\"REC UNREAD\",\"REC READ\",\"STO UNSENT\",\"STO SENT\",\"ALL\")");
        return Result::Ok();
    }
    if (Unavailable(core) != 0) return Result::Cms(Unavailable(core));
    if (request.form == Form::kRead || fields.size() > 1) return Result::Cms(kCmsOperationNotAllowed);
    int wanted = -1;
    if (fields.empty()) {
        wanted = 0;
    } else if (pdu_mode) {
        wanted = Natural(fields, 0);
    } else {
        for (int i = 0; i < 5; i++) {
            if (Unquoted(fields[0]) == kStatus[i]) wanted = i;
        }
    }
    if (wanted < 0 || wanted > 4) return Result::Cms(pdu_mode ? kInvalidPduParameter : kInvalidTextParameter);
    for (Message &message : Store(core, 0).messages) {
        if (wanted != 4 && message.status != wanted) continue;
        SayMessage(core, "+CMGL: " + Decimal(message.index) + ",", message);
        if (message.status == 0) message.status = 1;
    }
    return Result::Ok();
}

Result ReadMessage(Core &core, const Request &request) {
    if (request.form == Form::kTest) return Result::Ok();
    if (Unavailable(core) != 0) return Result::Cms(Unavailable(core));
    const int index = request.form == Form::kSet && request.fields.size() == 1 ? Natural(request.fields, 0) : -1;
    if (index < 0) return Result::Cms(kCmsOperationNotAllowed);
    for (Message &message : Store(core, 0).messages) {
        if (message.index != index) continue;
        SayMessage(core, "+CMGR: ", message);
        if (message.status == 0) message.status = 1;
        return Result::Ok();
    }
    return Result::Cms(kInvalidMemoryIndex);
}

// +CMGD=<index>[,<delflag>]: flag 0 the message at index; 1 every read one;
// 2 read and sent; 3 read, sent and unsent; 4 all.
Result DeleteMessage(Core &core, const Request &request) {
    MessageStore &store = Store(core, 0);
    std::vector<Message> &stored = store.messages;
    if (Unavailable(core) != 0 && request.form != Form::kTest) return Result::Cms(Unavailable(core));
    if (request.form == Form::kTest) {
        std::vector<int> indexes;
        for (const Message &message : stored) indexes.push_back(message.index);
        core.Say("+CMGD: " + Listed(indexes) + ",(0,1,2,3,4)");
        return Result::Ok();
    }
    const std::vector<std::string> &fields = request.fields;
    const int index = request.form == Form::kSet ? Natural(fields, 0) : -1;
    const int flag = NaturalOr(fields, 1, 0);
    if (index < 0 || flag < 0 || flag > 4 || fields.size() > 2) return Result::Cms(kCmsOperationNotAllowed);
    if (flag > 0) {
        // The statuses each flag deletes, as bits.
        static const int kDeleted[] = {0, 0x2, 0xA, 0xE, 0xF};
        stored.erase(std::remove_if(stored.begin(), stored.end(),
                                    [flag](const Message &m) { return (kDeleted[flag] >> m.status & 1) != 0; }),
                     stored.end());
        return Result::Ok();
    }
    auto found = std::find_if(stored.begin(), stored.end(), [index](const Message &m) { return m.index == index; });
    if (found != stored.end()) {
        stored.erase(found);
        return Result::Ok();
    }
    return index >= 1 && static_cast<size_t>(index) <= store.size ? Result::Ok() : Result::Cms(kInvalidMemoryIndex);
}

std::string StoreStatus(const MessageStore &store) {
    return Decimal(static_cast<int>(store.messages.size())) + "," + Decimal(static_cast<int>(store.size));
}

Result MessageStorage(Core &core, const Request &request) {
    MessageState &messages = core.messages;
    const std::vector<std::string> &fields = request.fields;
    if (request.form == Form::kTest) {
        core.Say("+CPMS: (\"SM\",\"ME\"),(\"SM\",\"ME\"),(\"SM\",\"ME\")");
        return Result::Ok();
    }
    if (Unavailable(core) != 0) return Result::Cms(Unavailable(core));
    switch (request.form) {
        case Form::kRead: {
            std::string status = "+CPMS: ";
            for (int i = 0; i < 3; i++) status += (i ? "," : "") + Quoted(messages.storages[i]) + "," + StoreStatus(Store(core, i));
            core.Say(status);
            return Result::Ok();
        }
        case Form::kSet: {
            if (fields.empty() || fields.size() > 3) return Result::Cms(kCmsOperationNotAllowed);
            for (const std::string &field : fields) {
                if (messages.stores.count(Unquoted(field)) == 0) return Result::Cms(kCmsOperationNotAllowed);
            }
            std::string status = "+CPMS: ";
            for (int i = 0; i < 3; i++) {
                if (static_cast<size_t>(i) < fields.size()) messages.storages[i] = Unquoted(fields[static_cast<size_t>(i)]);
                status += (i ? "," : "") + StoreStatus(Store(core, i));
            }
            core.Say(status);
            return Result::Ok();
        }
        default: break;
    }
    return Result::Cms(kCmsOperationNotAllowed);
}

Result Indications(Core &core, const Request &request) {
    std::array<int, 5> &cnmi = core.messages.settings.cnmi;
    if (request.form == Form::kRead) {
        std::string values;
        for (int value : cnmi) values += (values.empty() ? "" : ",") + Decimal(value);
        core.Say("+CNMI: " + values);
    }
    if (request.form == Form::kTest) core.Say("+CNMI: (0,1,2),(0,1,2,3),(0,2),(0,1,2),(0,1)");
    if (request.form != Form::kSet) {
        return request.form == Form::kExecute ? Result::Cms(kCmsOperationNotAllowed) : Result::Ok();
    }
    static const int kHighest[] = {2, 3, 2, 2, 1};
    const std::vector<std::string> &fields = request.fields;
    if (fields.empty() || fields.size() > cnmi.size()) return Result::Cms(kCmsOperationNotAllowed);
    std::array<int, 5> set = cnmi;
    for (size_t i = 0; i < fields.size(); i++) {
        if (fields[i].empty()) continue;  // left as it was
        const int value = Natural(fields, i);
        // <bm> takes 0 or 2; the others every value up to their highest.
        if (value < 0 || value > kHighest[i] || (i == 2 && value == 1)) return Result::Cms(kCmsOperationNotAllowed);
        set[i] = value;
    }
    cnmi = set;
    return Result::Ok();
}

// +CSCB=[<mode>[,<mids>[,<dcss>]]]: the cell broadcast messages taken (0)
// or refused (1): lists of numbers and ranges, "0,1,5-7".
Result CellBroadcast(Core &core, const Request &request) {
    MessageState &messages = core.messages;
    const std::vector<std::string> &fields = request.fields;
    switch (request.form) {
        case Form::kRead:
            core.Say("+CSCB: " + Decimal(messages.broadcast_mode) + "," + Quoted(messages.broadcast_ids) + "," +
                     Quoted(messages.broadcast_schemes));
            return Result::Ok();
        case Form::kTest: core.Say("+CSCB: (0,1)"); return Result::Ok();
        case Form::kSet: {
            const int mode = NaturalOr(fields, 0, 0);
            const std::string ids = fields.size() > 1 ? Unquoted(fields[1]) : "";
            const std::string schemes = fields.size() > 2 ? Unquoted(fields[2]) : "";
            auto list = [](const std::string &text) {
                return text.size() <= MessageState::kLongestBroadcastList &&
                       text.find_first_not_of("0123456789,-") == std::string::npos;
            };
            if (fields.size() > 3 || mode < 0 || mode > 1 || !list(ids) || !list(schemes)) {
                return Result::Cms(kCmsOperationNotAllowed);
            }
            messages.broadcast_mode = mode;
            messages.broadcast_ids = ids;
            messages.broadcast_schemes = schemes;
            return Result::Ok();
        }
        case Form::kExecute: break;
    }
    return Result::Cms(kCmsOperationNotAllowed);
}

// Whether a list of +CSCB ("0,1,5-7") holds value.
bool InBroadcastList(const std::string &list, int value) {
    for (size_t at = 0; at < list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, comma - at);
        const size_t dash = item.find('-');
        const int lowest = Natural(item.substr(0, dash));
        const int highest = dash == std::string::npos ? lowest : Natural(item.substr(dash + 1));
        if (lowest >= 0 && value >= lowest && value <= highest) return true;
        at = comma + 1;
    }
    return false;
}

// +CSCB: mode 0 takes the identifiers listed (of the schemes listed, or of
// any when none are); mode 1 takes all but those listed.
bool BroadcastTaken(const MessageState &messages, int id, int dcs) {
    if (messages.broadcast_mode == 1) {
        return !InBroadcastList(messages.broadcast_ids, id) && !InBroadcastList(messages.broadcast_schemes, dcs);
    }
    return InBroadcastList(messages.broadcast_ids, id) &&
           (messages.broadcast_schemes.empty() || InBroadcastList(messages.broadcast_schemes, dcs));
}

// 24.011's RP causes of a message sent (8.2.5.4) and 27.005's network
// timeout.
const Cause kMessageCauses[] = {
    {1, "Unassigned (unallocated) number"},
    {8, "Operator determined barring"},
    {10, "Call barred"},
    {21, "Short message transfer rejected"},
    {27, "Destination out of order"},
    {28, "Unidentified subscriber"},
    {29, "Facility rejected"},
    {30, "Unknown subscriber"},
    {38, "Network out of order"},
    {41, "Temporary failure"},
    {42, "Congestion"},
    {47, "Resources unavailable, unspecified"},
    {50, "Requested facility not subscribed"},
    {69, "Requested facility not implemented"},
    {81, "Invalid short message transfer reference value"},
    {95, "Semantically incorrect message"},
    {96, "Invalid mandatory information"},
    {97, "Message type non-existent or not implemented"},
    {98, "Message not compatible with short message protocol state"},
    {99, "Information element non-existent or not implemented"},
    {111, "Protocol error, unspecified"},
    {127, "Interworking, unspecified"},
    {332, "network timeout"},
};

}  // namespace

const char *MessageCause(int cause) { return CauseName(kMessageCauses, cause); }

void RefuseNextMessage(Core &core, int cause) { core.messages.refusal = cause; }

void ReportNextStatus(Core &core, int status) { core.messages.report_status = status; }

bool UnreadMessages(const Core &core) {
    for (const auto &store : core.messages.stores) {
        for (const Message &message : store.second.messages) {
            if (message.status == 0) return true;
        }
    }
    return false;
}

bool ReceiveStoreFull(const Core &core) {
    const MessageStore &store = core.messages.stores.at(core.messages.storages[2]);
    return store.messages.size() >= store.size;
}

std::string DeliverMessage(Core &core, const std::string &pdu, size_t length) {
    std::optional<ShortMessage> message = DecodePdu(pdu, length);
    if (!message || !message->deliver) return "not an SMS-DELIVER";
    if (!SimReady(core)) return core.sim.inserted ? "the SIM is locked" : "no SIM is inserted";
    if (!Registered(core) && !IsRegistered(PacketStatus(core))) return "the modem is not registered";
    MessageState &messages = core.messages;
    const std::array<int, 5> &cnmi = messages.settings.cnmi;
    const bool indicated = cnmi[0] != 0;
    if (indicated && cnmi[1] == 2) {
        // Passed on at once, not stored.
        if (messages.settings.cmgf == 0) {
            core.Unsolicited("+CMT: ," + Decimal(static_cast<int>(length)), pdu);
        } else {
            core.Unsolicited("+CMT: " + Quoted(core.ToTerminal(message->address)) + ",," + Quoted(message->timestamp),
                             ShownData(core, *message));
        }
        messages.awaiting_acknowledgement = messages.settings.csms == 1;
        return "";
    }
    const int index = Stored(Store(core, 2), 0, pdu, length);
    if (index == 0) return "memory full";
    if (indicated && cnmi[1] != 0) core.Unsolicited("+CMTI: " + Quoted(messages.storages[2]) + "," + Decimal(index));
    return "";
}

std::string DeliverBroadcast(Core &core, int id, int dcs, const std::string &text) {
    MessageState &messages = core.messages;
    // Cell wide, normally shown (geographical scope 11), its message code
    // new for each message.
    const int code = messages.broadcast_code % 1023 + 1;
    const std::optional<BroadcastPage> page = EncodeBroadcast(0xC000 | code << 4, id, dcs, text);
    if (!page) return "a text longer than one page, or of a scheme that takes a header";
    if (!Registered(core) && !IsRegistered(PacketStatus(core))) return "the modem is not registered";
    messages.broadcast_code = code;
    const std::array<int, 5> &cnmi = messages.settings.cnmi;
    if (cnmi[0] == 0 || cnmi[2] != 2 || !BroadcastTaken(messages, id, dcs)) return "";
    if (messages.settings.cmgf == 0) {
        core.Unsolicited("+CBM: " + Decimal(static_cast<int>(page->octets.size())), Hex(page->octets));
        return "";
    }
    // 27.005 3.4.1: <sn>,<mid>,<dcs>,<page>,<pages>, then the text in the
    // DTE's character set, or octets in hexadecimal.
    const bool gsm = BroadcastAlphabet(dcs) == Alphabet::kGsm7;
    core.Unsolicited("+CBM: " + Decimal(0xC000 | code << 4) + "," + Decimal(id) + "," + Decimal(dcs) + ",1,1",
                     gsm ? core.ToTerminal(text) : Hex(page->data));
    return "";
}

void RegisterMessages(Core &core) {
    MessageState &messages = core.messages;
    messages.stores = {{"SM", {MessageState::kSimMessages, {{1, 0, kStoredPdu, kStoredPduLength}}}},
                       {"ME", {MessageState::kModemMessages, {}}}};
    messages.service_centre = core.identity.service_centre;

    core.Add("+CSMS", [&core, &messages](const Request &request) {
        if (request.form == Form::kRead) core.Say("+CSMS: " + Decimal(messages.settings.csms) + ",1,1,1");
        if (request.form == Form::kTest) core.Say("+CSMS: (0,1)");
        if (request.form != Form::kSet) {
            return request.form == Form::kExecute ? Result::Cme(kOperationNotSupported) : Result::Ok();
        }
        const int service = request.fields.size() == 1 ? Natural(request.fields, 0) : -1;
        if (service < 0 || service > 1) return Result::Cms(kCmsOperationNotAllowed);
        messages.settings.csms = service;
        core.Say("+CSMS: 1,1,1");
        return Result::Ok();
    });
    core.Add("+CMGF", Setting(core, "+CMGF", {0, 1}, &messages.settings.cmgf));
    core.Add("+CPMS", [&core](const Request &request) { return MessageStorage(core, request); });
    core.Add("+CNMI", [&core](const Request &request) { return Indications(core, request); });
    // +CNMA: the acknowledgement of a +CMT that phase 2+ asks for.
    core.Add("+CNMA", [&messages](const Request &request) {
        if (request.form == Form::kTest) return Result::Ok();
        if (request.form == Form::kRead) return Result::Cms(kCmsOperationNotAllowed);
        if (!messages.awaiting_acknowledgement) return Result::Cms(340);  // no acknowledgement expected
        messages.awaiting_acknowledgement = false;
        return Result::Ok();
    });
    core.Add("+CSCA", [&core, &messages](const Request &request) {
        if (Unavailable(core) != 0 && request.form != Form::kTest) return Result::Cms(Unavailable(core));
        if (request.form == Form::kRead) {
            core.Say("+CSCA: " + Quoted(core.ToTerminal(messages.service_centre)) + "," +
                     Decimal(messages.service_centre_type));
        }
        if (request.form != Form::kSet) {
            return request.form == Form::kExecute ? Result::Cms(kCmsOperationNotAllowed) : Result::Ok();
        }
        const std::vector<std::string> &fields = request.fields;
        const std::optional<std::string> centre = fields.empty() ? std::nullopt : core.FromTerminal(Unquoted(fields[0]));
        const int type = NaturalOr(fields, 1, centre ? NumberType(*centre) : 0);
        if (!centre || fields.size() > 2 || centre->empty() || centre->size() > 21 ||
            centre->find_first_not_of("+0123456789", 0) != std::string::npos || (type != 129 && type != 145)) {
            return Result::Cms(kCmsOperationNotAllowed);
        }
        messages.service_centre = *centre;
        messages.service_centre_type = type;
        return Result::Ok();
    });
    core.Add("+CSMP", [&core, &messages](const Request &request) {
        std::array<int, 4> &csmp = messages.settings.csmp;
        if (request.form == Form::kRead) {
            core.Say("+CSMP: " + Decimal(csmp[0]) + "," + Decimal(csmp[1]) + "," + Decimal(csmp[2]) + "," + Decimal(csmp[3]));
        }
        if (request.form != Form::kSet) {
            return request.form == Form::kExecute ? Result::Cms(kCmsOperationNotAllowed) : Result::Ok();
        }
        if (request.fields.size() > 4) return Result::Cms(kInvalidTextParameter);
        std::array<int, 4> set = csmp;
        for (size_t i = 0; i < request.fields.size(); i++) {
            set[i] = NaturalOr(request.fields, i, csmp[i]);
            if (set[i] < 0 || set[i] > 255) return Result::Cms(kInvalidTextParameter);
        }
        // Only an SMS-SUBMIT is sent.
        if ((set[0] & 3) != 1) return Result::Cms(kInvalidTextParameter);
        csmp = set;
        return Result::Ok();
    });
    core.Add("+CSCB", [&core](const Request &request) { return CellBroadcast(core, request); });
    core.Add("+CMGS", [&core](const Request &request) { return StartSending(core, request); });
    core.Add("+CMGW", [&core](const Request &request) { return StartWriting(core, request); });
    core.Add("+CMSS", [&core](const Request &request) {
        return request.form == Form::kTest ? Result::Ok() : SendStored(core, request);
    });
    core.Add("+CMGL", [&core](const Request &request) { return ListMessages(core, request); });
    core.Add("+CMGR", [&core](const Request &request) { return ReadMessage(core, request); });
    core.Add("+CMGD", [&core](const Request &request) { return DeleteMessage(core, request); });
}

}  // namespace modem
