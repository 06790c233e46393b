#include "messages.h"

#include "core.h"
#include "library.h"

namespace modem {
namespace {

constexpr int kStoredMessages = 20;

// A received message stored on the SIM, from +15550001111: "Hello".
constexpr const char kStoredPdu[] = "07915155000000F0040B915155001011F1000062212221000000" "05C8329BFD06";
constexpr size_t kStoredPduLength = 24;

Result MessageStorage(Core &core, const Request &request) {
    MessageState &messages = core.messages;
    const std::vector<std::string> &fields = request.fields;
    const std::string used = Decimal(static_cast<int>(messages.stored.size())) + "," + Decimal(kStoredMessages);
    switch (request.form) {
        case Form::kRead: {
            std::string status = "+CPMS: ";
            for (size_t i = 0; i < 3; i++) status += (i ? "," : "") + Quoted(messages.storages[i]) + "," + used;
            core.Say(status);
            return Result::Ok();
        }
        case Form::kTest: core.Say("+CPMS: (\"SM\",\"ME\"),(\"SM\",\"ME\"),(\"SM\",\"ME\")"); return Result::Ok();
        case Form::kSet: {
            if (fields.empty() || fields.size() > 3) return Result::Cms(kCmsOperationNotAllowed);
            for (const std::string &field : fields) {
                if (Unquoted(field) != "SM" && Unquoted(field) != "ME") return Result::Cms(kCmsOperationNotAllowed);
            }
            std::string status = "+CPMS: ";
            for (size_t i = 0; i < 3; i++) {
                if (i < fields.size()) messages.storages[i] = Unquoted(fields[i]);
                status += (i ? "," : "") + used;
            }
            core.Say(status);
            return Result::Ok();
        }
        case Form::kExecute: break;
    }
    return Result::Cms(kCmsOperationNotAllowed);
}

// +CMGS=<length> in PDU mode, +CMGS=<address>[,<type>] in text mode: the
// prompt, then the message up to Ctrl-Z (SendMessage).
Result StartMessage(Core &core, const Request &request) {
    MessageState &messages = core.messages;
    const std::vector<std::string> &fields = request.fields;
    if (request.form == Form::kTest) return Result::Ok();
    if (request.form != Form::kSet || fields.empty()) return Result::Cms(kCmsOperationNotAllowed);
    if (!core.network.Registered()) return Result::Cms(kCmsOperationNotAllowed);
    if (messages.settings.cmgf == 0) {
        const int length = Natural(fields, 0);
        if (length < 1 || length > 176) return Result::Cms(kInvalidPduParameter);
        messages.pending_destination = fields[0];
    } else {
        messages.pending_destination = Unquoted(fields[0]);
        if (messages.pending_destination.empty()) return Result::Cms(kInvalidTextParameter);
    }
    messages.awaiting_message = true;
    return Result::Prompt();
}

Result ListMessages(Core &core, const Request &request) {
    static const char *const kStatus[] = {"REC UNREAD", "REC READ", "STO UNSENT", "STO SENT", "ALL"};
    MessageState &messages = core.messages;
    const std::vector<std::string> &fields = request.fields;
    const bool pdu_mode = messages.settings.cmgf == 0;
    if (request.form == Form::kTest) {
        core.Say(pdu_mode ? "+CMGL: (0-4)"
                          : "+CMGL: (\"REC UNREAD\",\"REC READ\",\"STO UNSENT\",\"STO SENT\",\"ALL\")");
        return Result::Ok();
    }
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
    for (Message &message : messages.stored) {
        if (wanted != 4 && message.status != wanted) continue;
        if (pdu_mode) {
            core.Say("+CMGL: " + Decimal(message.index) + "," + Decimal(message.status) + ",," +
                     Decimal(static_cast<int>(message.length)));
            core.Say(message.body);
        } else {
            core.Say("+CMGL: " + Decimal(message.index) + "," + Quoted(kStatus[message.status]) + ",\"+15550001111\",,");
            core.Say("Hello");
        }
        if (message.status == 0) message.status = 1;
    }
    return Result::Ok();
}

Result ReadMessage(Core &core, const Request &request) {
    MessageState &messages = core.messages;
    const std::vector<std::string> &fields = request.fields;
    if (request.form == Form::kTest) return Result::Ok();
    const int index = request.form == Form::kSet && fields.size() == 1 ? Natural(fields, 0) : -1;
    if (index < 0) return Result::Cms(kCmsOperationNotAllowed);
    for (Message &message : messages.stored) {
        if (message.index != index) continue;
        if (messages.settings.cmgf == 0) {
            core.Say("+CMGR: " + Decimal(message.status) + ",," + Decimal(static_cast<int>(message.length)));
            core.Say(message.body);
        } else {
            core.Say("+CMGR: \"REC READ\",\"+15550001111\",,");
            core.Say("Hello");
        }
        if (message.status == 0) message.status = 1;
        return Result::Ok();
    }
    return Result::Cms(kInvalidMemoryIndex);
}

Result DeleteMessage(Core &core, const Request &request) {
    std::vector<Message> &stored = core.messages.stored;
    const std::vector<std::string> &fields = request.fields;
    if (request.form == Form::kTest) {
        core.Say("+CMGD: (1-" + Decimal(kStoredMessages) + "),(0-4)");
        return Result::Ok();
    }
    const int index = request.form == Form::kSet ? Natural(fields, 0) : -1;
    const int flag = fields.size() > 1 ? Natural(fields, 1) : 0;
    if (index < 0 || flag < 0 || flag > 4) return Result::Cms(kCmsOperationNotAllowed);
    if (flag == 4) {
        stored.clear();
        return Result::Ok();
    }
    for (auto message = stored.begin(); message != stored.end(); ++message) {
        if (message->index == index) {
            stored.erase(message);
            return Result::Ok();
        }
    }
    return index >= 1 && index <= kStoredMessages ? Result::Ok() : Result::Cms(kInvalidMemoryIndex);
}

}  // namespace

std::string SendMessage(Core &core, const std::string &message) {
    MessageState &messages = core.messages;
    messages.awaiting_message = false;
    if (messages.settings.cmgf == 0) {
        // The PDU in hexadecimal: its SMSC part (first octet: its length)
        // and a TPDU of the length that AT+CMGS gave.
        std::string pdu;
        for (char c : message) {
            if (c != '\r' && c != '\n' && c != ' ') pdu += c;
        }
        bool hex = !pdu.empty() && pdu.size() % 2 == 0 && pdu.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
        size_t smsc = hex ? std::stoul(pdu.substr(0, 2), nullptr, 16) : 0;
        if (!hex || pdu.size() / 2 != 1 + smsc + std::stoul(messages.pending_destination)) {
            return core.Answer(Result::Cms(kInvalidPduParameter));
        }
    }
    const std::string reference = Decimal(messages.next_reference);
    messages.next_reference = (messages.next_reference + 1) % 256;
    // The message reference goes into the answer in front of its final OK.
    if (core.v250.verbose && !core.v250.quiet) {
        std::string template_answer = core.Framed("+CMGS: ") + core.FinalCode(Result::Ok());
        return Text(HeapString(AddIndex(reference.c_str(), template_answer.c_str())));
    }
    return core.Framed("+CMGS: " + reference) + core.FinalCode(Result::Ok());
}

std::string CancelMessage(Core &core) {
    core.messages.awaiting_message = false;
    return core.FinalCode(Result::Ok());
}

void RegisterMessages(Core &core) {
    MessageState &messages = core.messages;
    messages.stored.push_back({1, 0, kStoredPdu, kStoredPduLength});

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
    core.Add("+CMGF", Setting(core, "+CMGF", "(0,1)", {0, 1}, &messages.settings.cmgf));
    core.Add("+CPMS", [&core](const Request &request) { return MessageStorage(core, request); });
    core.Add("+CNMI", [&core, &messages](const Request &request) {
        std::array<int, 5> &cnmi = messages.settings.cnmi;
        if (request.form == Form::kRead) {
            std::string values;
            for (int value : cnmi) values += (values.empty() ? "" : ",") + Decimal(value);
            core.Say("+CNMI: " + values);
        }
        if (request.form == Form::kTest) core.Say("+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)");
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
            if (value < 0 || value > kHighest[i]) return Result::Cms(kCmsOperationNotAllowed);
            set[i] = value;
        }
        cnmi = set;
        return Result::Ok();
    });
    core.Add("+CSCA", [&core](const Request &request) {
        const char *centre = core.identity.service_centre;
        if (request.form == Form::kRead) core.Say("+CSCA: " + Quoted(centre) + ",145");
        if (request.form != Form::kSet) {
            return request.form == Form::kExecute ? Result::Cms(kCmsOperationNotAllowed) : Result::Ok();
        }
        // The service centre is the network's; setting it to another is refused.
        bool same = !request.fields.empty() && Unquoted(request.fields[0]) == centre;
        return same ? Result::Ok() : Result::Cms(kCmsOperationNotAllowed);
    });
    core.Add("+CMGS", [&core](const Request &request) { return StartMessage(core, request); });
    core.Add("+CMGL", [&core](const Request &request) { return ListMessages(core, request); });
    core.Add("+CMGR", [&core](const Request &request) { return ReadMessage(core, request); });
    core.Add("+CMGD", [&core](const Request &request) { return DeleteMessage(core, request); });
}

}  // namespace modem
