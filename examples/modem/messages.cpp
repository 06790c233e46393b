/*
 * Implements the modem's SMS and cell broadcast AT commands on top of message stores held in
 * State. RegisterMessages fills the stores and ties each command to a handler; handlers check the
 * form, the SIM and the fields, then answer with a Result. Commands that need a message body leave
 * a callback in state.core.prompt, which finishes the work once the text has been typed. Sent
 * messages go through Send, which can loop one back through DeliverMessage and raise a status
 * report, and both of these either announce at once or store according to the +CNMI settings.
 * Messages are kept as PDU text with a status and an index, and are decoded again whenever they
 * are shown or sent.
 */
#include "messages.h"

#include <algorithm>

#include "state.h"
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
// Counts the octets after the service centre address, as the length fields of the commands do: the
// string holds 32 octets, the first 8 of them the address (a length octet of 07 and 7 more), which
// leaves 24.
constexpr size_t kStoredPduLength = 24;

// which is the position in +CPMS: 0 for listing, reading and deleting, 1 for writing and sending
// from store, 2 for received messages and reports. Two positions may name the same store. The name
// must be a key of stores; MessageStorage checks that before it changes one.
MessageStore &Store(State &state, int which) { return state.messages.stores[state.messages.storages[which]]; }

// The lowest free index of a store; 0 when it is full.
int FreeIndex(const MessageStore &store) {
    // Works in one pass only because the messages are in ascending order with no index twice. With
    // 1, 2 and 4 taken, index goes to 2, then 3, and 4 does not match, so 3 is free. An empty
    // store gives 1.
    int index = 1;
    for (const Message &message : store.messages) index += message.index == index ? 1 : 0;
    return static_cast<size_t>(index) <= store.size ? index : 0;
}

// Puts a message into a store in the order of indexes; its index, or 0
// when the store is full.
int Stored(MessageStore &store, int status, const std::string &pdu, size_t length) {
    // Adding and sorting move the elements, so references, pointers and iterators into
    // store.messages from before this call must not be used after it. The sort restores the order
    // that FreeIndex depends on when a gap has been filled.
    const int index = FreeIndex(store);
    if (index == 0) return 0;
    store.messages.push_back({index, status, pdu, length});
    std::sort(store.messages.begin(), store.messages.end(),
              [](const Message &a, const Message &b) { return a.index < b.index; });
    return index;
}

// The error of a command that needs the SIM and the messages on it.
int Unavailable(const State &state) { return SimLockCmsError(state); }

// Compares two numbers without regard to a leading "+", so "+15550001111" equals "15550001111".
// The tests for empty come first, which also keeps number[0] from looking at an empty string; an
// empty number equals nothing, not even another empty one.
bool SameNumber(const std::string &a, const std::string &b) {
    auto digits = [](const std::string &number) { return number[0] == '+' ? number.substr(1) : number; };
    return !a.empty() && !b.empty() && digits(a) == digits(b);
}

// The user data of a message as text mode shows it: the text in the DTE's
// character set, or in hexadecimal octet by octet when it is UCS2 or 8-bit
// data or starts with a header (27.005 3.1).
std::string ShownData(const State &state, const ShortMessage &message) {
    if (message.header || AlphabetOf(message.dcs) != Alphabet::kGsm7) return Hex(message.data);
    return state.core.ToTerminal(message.text);
}

// A status report as text mode shows it (27.005 3.4.1):
// <fo>,<mr>,<ra>,<tora>,<scts>,<dt>,<st>.
std::string ReportFields(const State &state, const StatusReport &report) {
    return Decimal(report.first_octet) + "," + Decimal(report.reference) + "," +
           Quoted(state.core.ToTerminal(report.recipient)) + "," + Decimal(report.recipient_type) + "," +
           Quoted(report.submitted) + "," + Quoted(report.discharged) + "," + Decimal(report.status);
}

// The network's report of the message with reference to recipient, which
// asked for one: passed on at once as +CDS when +CNMI's <ds> is 1 (to be
// acknowledged in phase 2+), else stored where received messages go,
// indicated with +CDSI when <ds> is 2; a full store drops it.
void ReportStatus(State &state, int reference, const std::string &recipient) {
    MessageState &messages = state.messages;
    // The status set by ReportNextStatus serves one report. It is cleared before the encoding, so
    // it is used up even when no PDU can be made.
    const int status = messages.report_status;
    messages.report_status = 0;
    const std::optional<Pdu> pdu =
        EncodeStatusReport(state.identification.identity.service_centre, reference, recipient, state.network.clock(), status);
    if (!pdu) return;
    const std::array<int, 5> &cnmi = messages.settings.cnmi;
    const bool indicated = cnmi[0] != 0;
    if (indicated && cnmi[3] == 1) {
        if (messages.settings.cmgf == 0) {
            state.core.Unsolicited("+CDS: " + Decimal(static_cast<int>(pdu->tpdu_length)), pdu->hex);
        } else {
            // Text mode takes its fields from the PDU just encoded, so that a report passed on now
            // and one read later from a store go through the same ReportFields.
            state.core.Unsolicited("+CDS: " + ReportFields(state, *DecodeStatusReport(pdu->hex, pdu->tpdu_length)));
        }
        // Assigned rather than only set, so that in phase 2 a flag left from an earlier message is
        // cleared. +CNMA checks this flag and resets it.
        messages.awaiting_acknowledgement = messages.settings.csms == 1;
        return;
    }
    // Also reached when <mode> or <ds> is 0: the report is then stored without a word to the DTE.
    // Status 0 makes it an unread received message.
    const int index = Stored(Store(state, 2), 0, pdu->hex, pdu->tpdu_length);
    if (index != 0 && indicated && cnmi[3] == 2) {
        state.core.Unsolicited("+CDSI: " + Quoted(messages.storages[2]) + "," + Decimal(index));
    }
}

// The header of a stored message in a list or read ("+CMGL: <index>,"
// or "+CMGR: " in front), in PDU mode or text mode, and the data under it.
void SayMessage(State &state, const std::string &prefix, const Message &message) {
    // In PDU mode the message goes out as it was stored, with no decoding. The field between the
    // two commas is left empty.
    if (state.messages.settings.cmgf == 0) {
        state.core.Say(prefix + Decimal(message.status) + ",," + Decimal(static_cast<int>(message.length)));
        state.core.Say(message.pdu);
        return;
    }
    const std::string status = Quoted(kStatus[message.status]);
    // Reports share the stores with ordinary messages and carry no mark of their own, so decoding
    // as a report is tried first; only when that fails is the PDU read as a message.
    if (const std::optional<StatusReport> report = DecodeStatusReport(message.pdu, message.length)) {
        state.core.Say(prefix + status + "," + ReportFields(state, *report));
        return;
    }
    const std::optional<ShortMessage> decoded = DecodePdu(message.pdu, message.length);
    // A PDU that does not decode is still listed, with the fields of a default ShortMessage,
    // instead of failing the whole command.
    const ShortMessage shown = decoded.value_or(ShortMessage());
    std::string header = prefix + status + "," + Quoted(state.core.ToTerminal(shown.address)) + ",";
    // Only a received message has a timestamp, so the header of one written or sent ends after the
    // comma that follows the address.
    if (shown.deliver) header += "," + Quoted(shown.timestamp);
    state.core.Say(header);
    state.core.Say(ShownData(state, shown));
}

// A message sent: its reference. One to the modem's own number comes back
// to it; the report that it asks for follows.
int Send(State &state, const ShortMessage &message) {
    MessageState &messages = state.messages;
    const int reference = messages.next_reference;
    // The reference is a single octet, so 255 is followed by 0. It advances for each message that
    // gets this far; a refused one never does, since callers take the refusal first.
    messages.next_reference = (messages.next_reference + 1) % 256;
    const Identity &identity = state.identification.identity;
    // The returning copy is built from message.text, and 8-bit messages are kept out of this loop.
    if (SameNumber(message.address, identity.own_number) && AlphabetOf(message.dcs) != Alphabet::kEightBit) {
        std::optional<Pdu> back = EncodeDeliver(identity.service_centre, identity.own_number, message.text,
                                                state.network.clock());
        // The reason DeliverMessage may give, such as a full store, is dropped: the message counts
        // as sent even if its copy cannot be taken in. This call may add to a store, so a caller
        // must not hold on to an element of one across Send.
        if (back) DeliverMessage(state, back->hex, back->tpdu_length);
    }
    if (message.report_requested) ReportStatus(state, reference, message.address);
    return reference;
}

// The refusal the network has for the next message sent; 0 for none.
int TakeRefusal(State &state) {
    // Reading clears the cause, so one call of RefuseNextMessage fails one message and the next
    // goes through.
    const int cause = state.messages.refusal;
    state.messages.refusal = 0;
    return cause;
}

// The answer to a message sent after the prompt of +CMGS: its reference
// put in front of the final OK through AddIndex.
std::string SentAnswer(State &state, const ShortMessage &message) {
    // The refusal is looked at before Send, so that a refused message uses up no reference, is not
    // looped back and raises no report.
    if (const int cause = TakeRefusal(state)) return state.core.Answer(Result::Cms(cause));
    const std::string reference = Decimal(Send(state, message));
    // The template way is for word result codes only. With numeric codes or with results turned
    // off, the line is framed with its reference and whatever FinalCode gives is put after it.
    if (state.core.v250.verbose && !state.core.v250.quiet) {
        const std::string template_answer = state.core.Framed("+CMGS: ") + state.core.FinalCode(Result::Ok());
        return Text(HeapString(AddIndex(reference.c_str(), template_answer.c_str())));
    }
    return state.core.Framed("+CMGS: " + reference) + state.core.FinalCode(Result::Ok());
}

// The text of text mode after the prompt, in the character set that +CSCS
// and +CSMP's data coding scheme give, as an SMS-SUBMIT.
std::optional<Pdu> TextSubmit(State &state, const std::string &destination, const std::string &typed) {
    // Holds the +CSMP values in the order <fo>, <vp>, <pid>, <dcs>. The last one decides how the
    // typed text is read: as hexadecimal UCS2, or in the terminal's character set. Text that
    // cannot be converted gives no PDU, which the callers answer with an error.
    const std::array<int, 4> &csmp = state.messages.settings.csmp;
    const bool ucs2 = AlphabetOf(csmp[3]) == Alphabet::kUcs2;
    std::optional<std::string> text = ucs2 ? FromUcs2Hex(typed) : state.core.FromTerminal(typed);
    if (!text) return std::nullopt;
    return EncodeSubmit(destination, *text, csmp[0], csmp[1], csmp[2], ucs2);
}

// The PDU of PDU mode after the prompt: hexadecimal, blanks and line ends
// left out.
std::string TypedPdu(const std::string &typed) {
    // Other characters are kept, so it is left to DecodePdu to judge them.
    std::string pdu;
    for (char c : typed) {
        if (c != '\r' && c != '\n' && c != ' ') pdu += c;
    }
    return pdu;
}

// +CMGS=<length> in PDU mode, +CMGS=<da>[,<toda>] in text mode: the
// prompt, then the message up to Ctrl-Z.
Result StartSending(State &state, const Request &request) {
    if (request.form == Form::kTest) return Result::Ok();
    const std::vector<std::string> &fields = request.fields;
    if (request.form != Form::kSet || fields.empty() || fields.size() > 2) return Result::Cms(kCmsOperationNotAllowed);
    // Everything that can be checked without the message is checked before the prompt, the SIM
    // first and the network second, so that the DTE gets the error instead of a prompt.
    if (Unavailable(state) != 0) return Result::Cms(Unavailable(state));
    // Either registration will do, circuit switched or packet switched; the command fails only
    // when both are missing.
    if (!Registered(state) && !IsRegistered(PacketStatus(state))) return Result::Cms(kCmsNoNetworkService);
    if (state.messages.settings.cmgf == 0) {
        const int length = Natural(fields, 0);
        if (length < 1 || length > 164) return Result::Cms(kInvalidPduParameter);
        // The callback runs after this function has returned, so length is captured by value.
        // state is captured by reference and has to outlive the prompt.
        state.core.prompt = [&state, length](const std::string &typed) {
            std::optional<ShortMessage> message = DecodePdu(TypedPdu(typed), static_cast<size_t>(length));
            // A received message is turned down here, because only one of the sending kind can go
            // out.
            if (!message || message->deliver) return state.core.Answer(Result::Cms(kInvalidPduParameter));
            return SentAnswer(state, *message);
        };
        return Result::Prompt();
    }
    const std::optional<std::string> destination = state.core.FromTerminal(Unquoted(fields[0]));
    if (!destination || destination->empty()) return Result::Cms(kInvalidTextParameter);
    state.core.prompt = [&state, destination](const std::string &typed) {
        std::optional<Pdu> pdu = TextSubmit(state, *destination, typed);
        if (!pdu) return state.core.Answer(Result::Cms(kInvalidTextParameter));
        // The fresh PDU is decoded again so that text mode and PDU mode both hand SentAnswer a
        // ShortMessage and share everything after it.
        return SentAnswer(state, *DecodePdu(pdu->hex, pdu->tpdu_length));
    };
    return Result::Prompt();
}

// +CMGW=<length>[,<stat>] in PDU mode, +CMGW[=<oa/da>[,<type>[,<stat>]]]
// in text mode: the prompt, then the message to store where +CPMS writes.
Result StartWriting(State &state, const Request &request) {
    if (request.form == Form::kTest) return Result::Ok();
    if (Unavailable(state) != 0) return Result::Cms(Unavailable(state));
    const std::vector<std::string> &fields = request.fields;
    const bool pdu_mode = state.messages.settings.cmgf == 0;
    // The bare command without "=" passes in text mode, where the address may be left out, but not
    // in PDU mode, which cannot do without a length.
    if (request.form == Form::kRead || (pdu_mode && request.form != Form::kSet) || fields.size() > (pdu_mode ? 2 : 3)) {
        return Result::Cms(kCmsOperationNotAllowed);
    }
    // Tells of a full store before anything is typed. The callbacks test again through Stored,
    // since a message arriving during the prompt can take the last place.
    if (FreeIndex(Store(state, 1)) == 0) return Result::Cms(kCmsMemoryFull);
    if (pdu_mode) {
        // A status left out becomes 2, "STO UNSENT". The numbers are those of kStatus without 4,
        // which is a filter for lists and not a state that a message can have.
        const int length = Natural(fields, 0), status = NaturalOr(fields, 1, 2);
        if (length < 1 || length > 164 || status < 0 || status > 3) return Result::Cms(kInvalidPduParameter);
        state.core.prompt = [&state, length, status](const std::string &typed) {
            const std::string pdu = TypedPdu(typed);
            std::optional<ShortMessage> message = DecodePdu(pdu, static_cast<size_t>(length));
            // A received message is stored as received, one to send as unsent or sent.
            if (!message || message->deliver != (status < 2)) return state.core.Answer(Result::Cms(kInvalidPduParameter));
            const int index = Stored(Store(state, 1), status, pdu, static_cast<size_t>(length));
            if (index == 0) return state.core.Answer(Result::Cms(kCmsMemoryFull));
            state.core.Say("+CMGW: " + Decimal(index));
            return state.core.Answer(Result::Ok());
        };
        return Result::Prompt();
    }
    // An empty address is accepted here, unlike in +CMGS, because +CMSS can give the destination
    // later.
    const std::optional<std::string> address = state.core.FromTerminal(fields.empty() ? "" : Unquoted(fields[0]));
    int status = 2;
    if (fields.size() > 2) {
        // A status that is given must be one of the two "STO" names. "REC READ" or an unknown word
        // leaves -1 and is refused below, as text mode builds an SMS-SUBMIT and never a received
        // message.
        status = -1;
        for (int i = 2; i < 4; i++) {
            if (Unquoted(fields[2]) == kStatus[i]) status = i;
        }
    }
    if (!address || status < 0) return Result::Cms(kInvalidTextParameter);
    state.core.prompt = [&state, address, status](const std::string &typed) {
        std::optional<Pdu> pdu = TextSubmit(state, *address, typed);
        if (!pdu) return state.core.Answer(Result::Cms(kInvalidTextParameter));
        const int index = Stored(Store(state, 1), status, pdu->hex, pdu->tpdu_length);
        if (index == 0) return state.core.Answer(Result::Cms(kCmsMemoryFull));
        state.core.Say("+CMGW: " + Decimal(index));
        return state.core.Answer(Result::Ok());
    };
    return Result::Prompt();
}

// +CMSS=<index>[,<da>[,<toda>]]: a stored message sent from where +CPMS
// writes; it is then stored as sent.
Result SendStored(State &state, const Request &request) {
    const std::vector<std::string> &fields = request.fields;
    if (request.form != Form::kSet || fields.empty() || fields.size() > 3) return Result::Cms(kCmsOperationNotAllowed);
    if (Unavailable(state) != 0) return Result::Cms(Unavailable(state));
    if (!Registered(state) && !IsRegistered(PacketStatus(state))) return Result::Cms(kCmsNoNetworkService);
    const int index = Natural(fields, 0);
    // A reference, not a copy, so that the change of status below reaches the store.
    std::vector<Message> &stored = Store(state, 1).messages;
    auto found = std::find_if(stored.begin(), stored.end(), [index](const Message &m) { return m.index == index; });
    if (found == stored.end()) return Result::Cms(kInvalidMemoryIndex);
    std::optional<ShortMessage> message = DecodePdu(found->pdu, found->length);
    if (!message || message->deliver) return Result::Cms(kCmsOperationNotAllowed);
    // Changes the decoded copy only: the stored PDU keeps its own address, and a later +CMSS
    // without <da> goes there.
    if (fields.size() > 1) message->address = Unquoted(fields[1]);
    // A refusal returns before the status changes, so that the message stays as it was and can be
    // sent again.
    if (const int cause = TakeRefusal(state)) return Result::Cms(cause);
    // Must come before Send. A message to the modem's own number, or a report, may be added to
    // this same vector, after which found no longer points to a valid element.
    found->status = 3;
    state.core.Say("+CMSS: " + Decimal(Send(state, *message)));
    return Result::Ok();
}

// +CMGL[=<stat>]: lists the messages of the first +CPMS storage that have the given status, as a
// number in PDU mode or as a quoted name in text mode. Listing has a side effect, as unread
// messages become read.
Result ListMessages(State &state, const Request &request) {
    const bool pdu_mode = state.messages.settings.cmgf == 0;
    const std::vector<std::string> &fields = request.fields;
    if (request.form == Form::kTest) {
        state.core.Say(pdu_mode ? "+CMGL: (0,1,2,3,4)"
                          : "+CMGL: (\"REC UNREAD\",\"REC READ\",\"STO UNSENT\",\"STO SENT\",\"ALL\")");
        return Result::Ok();
    }
    if (Unavailable(state) != 0) return Result::Cms(Unavailable(state));
    if (request.form == Form::kRead || fields.size() > 1) return Result::Cms(kCmsOperationNotAllowed);
    // Stays -1 when no name matches, which the range check below turns into an error. Without a
    // field the unread messages are listed, status 0.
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
    for (Message &message : Store(state, 0).messages) {
        if (wanted != 4 && message.status != wanted) continue;
        SayMessage(state, "+CMGL: " + Decimal(message.index) + ",", message);
        // Done after SayMessage so that the DTE still sees the message as unread this once.
        // Changing the status does not disturb the loop, as no element is added or moved.
        if (message.status == 0) message.status = 1;
    }
    return Result::Ok();
}

// +CMGR=<index>: shows one message of the first +CPMS storage and marks it as read. An index that
// no message has gives an invalid memory index, in contrast to +CMGD, which accepts an empty
// place.
Result ReadMessage(State &state, const Request &request) {
    if (request.form == Form::kTest) return Result::Ok();
    if (Unavailable(state) != 0) return Result::Cms(Unavailable(state));
    // Folds the wrong forms and a wrong number of fields into -1, so that one test below refuses
    // them together with a negative index.
    const int index = request.form == Form::kSet && request.fields.size() == 1 ? Natural(request.fields, 0) : -1;
    if (index < 0) return Result::Cms(kCmsOperationNotAllowed);
    for (Message &message : Store(state, 0).messages) {
        if (message.index != index) continue;
        SayMessage(state, "+CMGR: ", message);
        // As in ListMessages, the status changes only once the old one has been shown.
        if (message.status == 0) message.status = 1;
        return Result::Ok();
    }
    return Result::Cms(kInvalidMemoryIndex);
}

// +CMGD=<index>[,<delflag>]: flag 0 the message at index; 1 every read one;
// 2 read and sent; 3 read, sent and unsent; 4 all.
Result DeleteMessage(State &state, const Request &request) {
    MessageStore &store = Store(state, 0);
    std::vector<Message> &stored = store.messages;
    // The test form is let through, so that +CMGD=? lists the indexes in use even while the SIM
    // cannot be used.
    if (Unavailable(state) != 0 && request.form != Form::kTest) return Result::Cms(Unavailable(state));
    if (request.form == Form::kTest) {
        std::vector<int> indexes;
        for (const Message &message : stored) indexes.push_back(message.index);
        state.core.Say("+CMGD: " + Listed(indexes) + ",(0,1,2,3,4)");
        return Result::Ok();
    }
    const std::vector<std::string> &fields = request.fields;
    const int index = request.form == Form::kSet ? Natural(fields, 0) : -1;
    const int flag = NaturalOr(fields, 1, 0);
    if (index < 0 || flag < 0 || flag > 4 || fields.size() > 2) return Result::Cms(kCmsOperationNotAllowed);
    // A flag above 0 makes the index meaningless, though it still has to be present and not
    // negative. Deleting nothing is a success too.
    if (flag > 0) {
        // The statuses each flag deletes, as bits.
        static const int kDeleted[] = {0, 0x2, 0xA, 0xE, 0xF};
        // Each status is a bit number: flag 2 has 0xA, binary 1010, so bits 1 and 3 remove "REC
        // READ" and "STO SENT". The shift binds tighter than the &, so the bit of the message is
        // brought down first and then tested. Unread messages, bit 0, go only with flag 4.
        stored.erase(std::remove_if(stored.begin(), stored.end(),
                                    [flag](const Message &m) { return (kDeleted[flag] >> m.status & 1) != 0; }),
                     stored.end());
        return Result::Ok();
    }
    auto found = std::find_if(stored.begin(), stored.end(), [index](const Message &m) { return m.index == index; });
    if (found != stored.end()) {
        // The other messages keep their indexes. The gap stays until FreeIndex gives it to a new
        // message.
        stored.erase(found);
        return Result::Ok();
    }
    // An empty place within the store's size counts as deleted; only an index outside 1 to size is
    // an error. In a store of size 10, index 10 gives OK and 0 or 11 does not.
    return index >= 1 && static_cast<size_t>(index) <= store.size ? Result::Ok() : Result::Cms(kInvalidMemoryIndex);
}

// The pair <used>,<total> that +CPMS reports for one store.
std::string StoreStatus(const MessageStore &store) {
    return Decimal(static_cast<int>(store.messages.size())) + "," + Decimal(static_cast<int>(store.size));
}

// +CPMS: shows or chooses the store for each of the three positions that Store takes. The answer
// to a read names the stores, while the answer to a set gives only their counts.
Result MessageStorage(State &state, const Request &request) {
    MessageState &messages = state.messages;
    const std::vector<std::string> &fields = request.fields;
    if (request.form == Form::kTest) {
        state.core.Say("+CPMS: (\"SM\",\"ME\"),(\"SM\",\"ME\"),(\"SM\",\"ME\")");
        return Result::Ok();
    }
    if (Unavailable(state) != 0) return Result::Cms(Unavailable(state));
    switch (request.form) {
        case Form::kRead: {
            std::string status = "+CPMS: ";
            for (int i = 0; i < 3; i++) status += (i ? "," : "") + Quoted(messages.storages[i]) + "," + StoreStatus(Store(state, i));
            state.core.Say(status);
            return Result::Ok();
        }
        case Form::kSet: {
            if (fields.empty() || fields.size() > 3) return Result::Cms(kCmsOperationNotAllowed);
            // All the names are checked before the first is assigned, so a wrong one leaves the
            // choice untouched, and storages never holds a name that stores does not have.
            for (const std::string &field : fields) {
                if (messages.stores.count(Unquoted(field)) == 0) return Result::Cms(kCmsOperationNotAllowed);
            }
            std::string status = "+CPMS: ";
            for (int i = 0; i < 3; i++) {
                // Positions without a field keep their store but are still reported: after
                // +CPMS="ME" only position 0 has moved, and the answer has three pairs.
                if (static_cast<size_t>(i) < fields.size()) messages.storages[i] = Unquoted(fields[static_cast<size_t>(i)]);
                status += (i ? "," : "") + StoreStatus(Store(state, i));
            }
            state.core.Say(status);
            return Result::Ok();
        }
        default: break;
    }
    return Result::Cms(kCmsOperationNotAllowed);
}

// +CNMI=<mode>,<mt>,<bm>,<ds>,<bfr>: what the DTE is told unasked. Elsewhere a <mode> of 0
// silences everything, <mt> steers received messages, <bm> cell broadcasts and <ds> status
// reports.
Result Indications(State &state, const Request &request) {
    std::array<int, 5> &cnmi = state.messages.settings.cnmi;
    if (request.form == Form::kRead) {
        std::string values;
        for (int value : cnmi) values += (values.empty() ? "" : ",") + Decimal(value);
        state.core.Say("+CNMI: " + values);
    }
    if (request.form == Form::kTest) state.core.Say("+CNMI: (0,1,2),(0,1,2,3),(0,2),(0,1,2),(0,1)");
    // The read and test forms have said their line by now and end here with OK; the command
    // without "=" is refused.
    if (request.form != Form::kSet) {
        return request.form == Form::kExecute ? Result::Cms(kCmsOperationNotAllowed) : Result::Ok();
    }
    // In the order of the fields, and to be kept in step with the ranges that the test form prints
    // above.
    static const int kHighest[] = {2, 3, 2, 2, 1};
    const std::vector<std::string> &fields = request.fields;
    if (fields.empty() || fields.size() > cnmi.size()) return Result::Cms(kCmsOperationNotAllowed);
    // Fields go into a copy that replaces the settings only after the last one has passed, so that
    // "2,9" does not leave the new <mode> behind with an error.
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
Result CellBroadcast(State &state, const Request &request) {
    MessageState &messages = state.messages;
    const std::vector<std::string> &fields = request.fields;
    switch (request.form) {
        case Form::kRead:
            state.core.Say("+CSCB: " + Decimal(messages.broadcast_mode) + "," + Quoted(messages.broadcast_ids) + "," +
                     Quoted(messages.broadcast_schemes));
            return Result::Ok();
        case Form::kTest: state.core.Say("+CSCB: (0,1)"); return Result::Ok();
        case Form::kSet: {
            // Fields left out are reset, not kept. +CSCB=1 therefore empties both lists, and as
            // mode 1 refuses only what is listed, it takes every broadcast; mode 0 with no
            // identifiers takes none.
            const int mode = NaturalOr(fields, 0, 0);
            const std::string ids = fields.size() > 1 ? Unquoted(fields[1]) : "";
            const std::string schemes = fields.size() > 2 ? Unquoted(fields[2]) : "";
            // Looks only at the length and the characters. Whether the items make sense is settled
            // when InBroadcastList reads them.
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
        // Without a further comma, find gives npos and min turns it into the end of the list; at
        // then steps past the end and the loop stops. For "0,1,5-7" and the value 6 the items are
        // "0", "1" and "5-7", and the last one matches as 5 to 7.
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, comma - at);
        const size_t dash = item.find('-');
        // When there is no dash, substr up to npos takes the whole item, and the number serves as
        // both ends.
        const int lowest = Natural(item.substr(0, dash));
        const int highest = dash == std::string::npos ? lowest : Natural(item.substr(dash + 1));
        // An item whose lower end comes out negative matches nothing, and neither does a range
        // written backwards such as "7-5".
        if (lowest >= 0 && value >= lowest && value <= highest) return true;
        at = comma + 1;
    }
    return false;
}

// +CSCB: mode 0 takes the identifiers listed (of the schemes listed, or of
// any when none are); mode 1 takes all but those listed.
bool BroadcastTaken(const MessageState &messages, int id, int dcs) {
    // In mode 1 being on either list is enough for a refusal; in mode 0 both the identifier and
    // the scheme have to fit. An empty list of schemes therefore means any scheme in both modes,
    // while an empty list of identifiers takes nothing in mode 0.
    if (messages.broadcast_mode == 1) {
        return !InBroadcastList(messages.broadcast_ids, id) && !InBroadcastList(messages.broadcast_schemes, dcs);
    }
    return InBroadcastList(messages.broadcast_ids, id) &&
           (messages.broadcast_schemes.empty() || InBroadcastList(messages.broadcast_schemes, dcs));
}


}  // namespace

// Makes the next +CMGS or +CMSS that gets as far as sending fail with this CMS error. A second
// call before then replaces the cause, and 0 withdraws it.
void RefuseNextMessage(State &state, int cause) { state.messages.refusal = cause; }

// Sets the status carried by the next status report. A message that asks for no report leaves it
// waiting; after one report it is back to 0.
void ReportNextStatus(State &state, int status) { state.messages.report_status = status; }

// Looks through every store, not just those chosen with +CPMS. Stored status reports count as
// well, since they too start with status 0.
bool UnreadMessages(const State &state) {
    for (const auto &store : state.messages.stores) {
        for (const Message &message : store.second.messages) {
            if (message.status == 0) return true;
        }
    }
    return false;
}

// Whether the store for received messages has no room left. Comparing the count with the size
// agrees with FreeIndex, as indexes are unique and lie between 1 and size. The store is looked up
// with at() because operator[] cannot be used on a const map.
bool ReceiveStoreFull(const State &state) {
    const MessageStore &store = state.messages.stores.at(state.messages.storages[2]);
    return store.messages.size() >= store.size;
}

// Takes in a message from the network: passes it on or stores it. Returns an empty string on
// success and otherwise the reason in words. The PDU is judged first, then the SIM, then the
// registration, so the first obstacle in that order is the one named.
std::string DeliverMessage(State &state, const std::string &pdu, size_t length) {
    std::optional<ShortMessage> message = DecodePdu(pdu, length);
    if (!message || !message->deliver) return "not an SMS-DELIVER";
    if (!SimReady(state)) return state.sim.inserted ? "the SIM is locked" : "no SIM is inserted";
    if (!Registered(state) && !IsRegistered(PacketStatus(state))) return "the modem is not registered";
    MessageState &messages = state.messages;
    const std::array<int, 5> &cnmi = messages.settings.cnmi;
    const bool indicated = cnmi[0] != 0;
    // Only an <mt> of 2 passes the message itself on. With 1 or 3 it is stored and +CMTI gives its
    // place; with 0, or a <mode> of 0, it is stored silently.
    if (indicated && cnmi[1] == 2) {
        // Passed on at once, not stored.
        if (messages.settings.cmgf == 0) {
            state.core.Unsolicited("+CMT: ," + Decimal(static_cast<int>(length)), pdu);
        } else {
            state.core.Unsolicited("+CMT: " + Quoted(state.core.ToTerminal(message->address)) + ",," + Quoted(message->timestamp),
                             ShownData(state, *message));
        }
        // With +CSMS=1 the DTE is expected to answer with +CNMA. Otherwise the flag is cleared,
        // and +CNMA gives an error.
        messages.awaiting_acknowledgement = messages.settings.csms == 1;
        return "";
    }
    const int index = Stored(Store(state, 2), 0, pdu, length);
    if (index == 0) return "memory full";
    if (indicated && cnmi[1] != 0) state.core.Unsolicited("+CMTI: " + Quoted(messages.storages[2]) + "," + Decimal(index));
    return "";
}

// Takes in a one-page cell broadcast. Returns a reason when the page cannot be encoded or the
// modem is not registered; a broadcast that the settings filter out counts as delivered and gives
// an empty string.
std::string DeliverBroadcast(State &state, int id, int dcs, const std::string &text) {
    MessageState &messages = state.messages;
    // Cell wide, normally shown (geographical scope 11), its message code
    // new for each message.
    const int code = messages.broadcast_code % 1023 + 1;
    const std::optional<BroadcastPage> page = EncodeBroadcast(0xC000 | code << 4, id, dcs, text);
    if (!page) return "a text longer than one page, or of a scheme that takes a header";
    if (!Registered(state) && !IsRegistered(PacketStatus(state))) return "the modem is not registered";
    // Kept only now, so that a page that was turned down uses up no code. One dropped by the
    // filter below does use one.
    messages.broadcast_code = code;
    const std::array<int, 5> &cnmi = messages.settings.cnmi;
    if (cnmi[0] == 0 || cnmi[2] != 2 || !BroadcastTaken(messages, id, dcs)) return "";
    if (messages.settings.cmgf == 0) {
        state.core.Unsolicited("+CBM: " + Decimal(static_cast<int>(page->octets.size())), Hex(page->octets));
        return "";
    }
    // 27.005 3.4.1: <sn>,<mid>,<dcs>,<page>,<pages>, then the text in the
    // DTE's character set, or octets in hexadecimal.
    const bool gsm = BroadcastAlphabet(dcs) == Alphabet::kGsm7;
    state.core.Unsolicited("+CBM: " + Decimal(0xC000 | code << 4) + "," + Decimal(id) + "," + Decimal(dcs) + ",1,1",
                     gsm ? state.core.ToTerminal(text) : Hex(page->data));
    return "";
}

// Sets up the stores and adds the handlers. They hold references to state and to its messages
// member, so state must stay in place for as long as the commands can be called.
void RegisterMessages(State &state) {
    MessageState &messages = state.messages;
    // The SIM store starts with one unread message at index 1 and the modem's own store is empty.
    // Calling this again would put both back to that.
    messages.stores = {{"SM", {MessageState::kSimMessages, {{1, 0, kStoredPdu, kStoredPduLength}}}},
                       {"ME", {MessageState::kModemMessages, {}}}};
    messages.service_centre = state.identification.identity.service_centre;

    state.core.Add("+CSMS", [&state, &messages](const Request &request) {
        // The read and test forms only print here and get their OK from the return below, where
        // the command without "=" is refused. +CSCA and +CSMP follow the same pattern.
        if (request.form == Form::kRead) state.core.Say("+CSMS: " + Decimal(messages.settings.csms) + ",1,1,1");
        if (request.form == Form::kTest) state.core.Say("+CSMS: (0,1)");
        if (request.form != Form::kSet) {
            return request.form == Form::kExecute ? Result::Cme(kOperationNotSupported) : Result::Ok();
        }
        const int service = request.fields.size() == 1 ? Natural(request.fields, 0) : -1;
        if (service < 0 || service > 1) return Result::Cms(kCmsOperationNotAllowed);
        messages.settings.csms = service;
        state.core.Say("+CSMS: 1,1,1");
        return Result::Ok();
    });
    state.core.Add("+CMGF", Setting(state.core, "+CMGF", {0, 1}, &messages.settings.cmgf));
    state.core.Add("+CPMS", [&state](const Request &request) { return MessageStorage(state, request); });
    state.core.Add("+CNMI", [&state](const Request &request) { return Indications(state, request); });
    // +CNMA: the acknowledgement of a +CMT that phase 2+ asks for.
    state.core.Add("+CNMA", [&messages](const Request &request) {
        if (request.form == Form::kTest) return Result::Ok();
        if (request.form == Form::kRead) return Result::Cms(kCmsOperationNotAllowed);
        if (!messages.awaiting_acknowledgement) return Result::Cms(340);  // no acknowledgement expected
        messages.awaiting_acknowledgement = false;
        return Result::Ok();
    });
    state.core.Add("+CSCA", [&state, &messages](const Request &request) {
        if (Unavailable(state) != 0 && request.form != Form::kTest) return Result::Cms(Unavailable(state));
        if (request.form == Form::kRead) {
            state.core.Say("+CSCA: " + Quoted(state.core.ToTerminal(messages.service_centre)) + "," +
                     Decimal(messages.service_centre_type));
        }
        if (request.form != Form::kSet) {
            return request.form == Form::kExecute ? Result::Cms(kCmsOperationNotAllowed) : Result::Ok();
        }
        const std::vector<std::string> &fields = request.fields;
        const std::optional<std::string> centre = fields.empty() ? std::nullopt : state.core.FromTerminal(Unquoted(fields[0]));
        // Without a type, the one that fits the number is worked out from it. The conditional
        // keeps centre from being dereferenced when no field was given or its text could not be
        // converted.
        const int type = NaturalOr(fields, 1, centre ? NumberType(*centre) : 0);
        // 21 characters allow for a "+" and 20 digits. The test of centre stands first because the
        // later ones dereference it.
        if (!centre || fields.size() > 2 || centre->empty() || centre->size() > 21 ||
            centre->find_first_not_of("+0123456789", 0) != std::string::npos || (type != 129 && type != 145)) {
            return Result::Cms(kCmsOperationNotAllowed);
        }
        messages.service_centre = *centre;
        messages.service_centre_type = type;
        return Result::Ok();
    });
    state.core.Add("+CSMP", [&state, &messages](const Request &request) {
        std::array<int, 4> &csmp = messages.settings.csmp;
        if (request.form == Form::kRead) {
            state.core.Say("+CSMP: " + Decimal(csmp[0]) + "," + Decimal(csmp[1]) + "," + Decimal(csmp[2]) + "," + Decimal(csmp[3]));
        }
        if (request.form != Form::kSet) {
            return request.form == Form::kExecute ? Result::Cms(kCmsOperationNotAllowed) : Result::Ok();
        }
        if (request.fields.size() > 4) return Result::Cms(kInvalidTextParameter);
        // Checked as a copy, as in Indications. A field left out keeps its present value. The low
        // two bits of <fo> give the message type and must be 1: 17 passes, as 17 & 3 is 1, while 4
        // gives 0 and is refused.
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
    state.core.Add("+CSCB", [&state](const Request &request) { return CellBroadcast(state, request); });
    state.core.Add("+CMGS", [&state](const Request &request) { return StartSending(state, request); });
    state.core.Add("+CMGW", [&state](const Request &request) { return StartWriting(state, request); });
    // The test form is answered here because SendStored refuses every form but the set form.
    state.core.Add("+CMSS", [&state](const Request &request) {
        return request.form == Form::kTest ? Result::Ok() : SendStored(state, request);
    });
    state.core.Add("+CMGL", [&state](const Request &request) { return ListMessages(state, request); });
    state.core.Add("+CMGR", [&state](const Request &request) { return ReadMessage(state, request); });
    state.core.Add("+CMGD", [&state](const Request &request) { return DeleteMessage(state, request); });
}

}  // namespace modem
