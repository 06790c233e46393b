#include "packet.h"

#include "core.h"
#include "library.h"

namespace modem {
namespace {

constexpr int kHighestContext = 11;

// +CGDCONT=<cid>[,<definition>]: the definition, everything behind the
// first comma, is kept as given and read back so.
Result PacketContext(Core &core, const Request &request) {
    PacketState &packet = core.packet;
    const std::vector<std::string> &fields = request.fields;
    switch (request.form) {
        case Form::kRead:
            for (const auto &context : packet.contexts) {
                core.Say("+CGDCONT: " + Decimal(context.first) + "," + context.second);
            }
            return Result::Ok();
        case Form::kTest:
            for (const char *type : {"IP", "IPV6", "IPV4V6"}) {
                core.Say("+CGDCONT: (1-" + Decimal(kHighestContext) + ")," + Quoted(type) + ",,,(0-2),(0-4)");
            }
            return Result::Ok();
        case Form::kSet: {
            const int cid = Natural(fields, 0);
            if (cid < 1 || cid > kHighestContext) return Result::Cme(kIncorrectParameters);
            if (fields.size() == 1) {
                packet.contexts.erase(cid);
                packet.active.erase(cid);
                return Result::Ok();
            }
            const std::string type = Unquoted(fields[1]);
            // A definition longer than the library's raw tail is refused.
            const std::string definition = RawTail(request.parameters);
            if ((type != "IP" && type != "IPV6" && type != "IPV4V6") || definition.empty()) {
                return Result::Cme(kIncorrectParameters);
            }
            packet.contexts[cid] = definition;
            return Result::Ok();
        }
        case Form::kExecute: break;
    }
    return Result::Cme(kOperationNotSupported);
}

Result ActivateContext(Core &core, const Request &request) {
    PacketState &packet = core.packet;
    const std::vector<std::string> &fields = request.fields;
    switch (request.form) {
        case Form::kRead:
            for (const auto &context : packet.contexts) {
                auto active = packet.active.find(context.first);
                core.Say("+CGACT: " + Decimal(context.first) + "," +
                         Decimal(active != packet.active.end() ? active->second : 0));
            }
            return Result::Ok();
        case Form::kTest: core.Say("+CGACT: (0,1)"); return Result::Ok();
        case Form::kSet: {
            const int state = Natural(fields, 0);
            if (state < 0 || state > 1) return Result::Cme(kIncorrectParameters);
            std::vector<int> cids;
            for (size_t i = 1; i < fields.size(); i++) {
                const int cid = Natural(fields, i);
                if (packet.contexts.count(cid) == 0) return Result::Cme(kIncorrectParameters);
                cids.push_back(cid);
            }
            if (cids.empty()) {
                for (const auto &context : packet.contexts) cids.push_back(context.first);
            }
            if (state == 1 && (!core.network.Registered() || packet.attached == 0)) {
                return Result::Cme(kNoNetworkService);
            }
            for (int cid : cids) packet.active[cid] = state;
            return Result::Ok();
        }
        case Form::kExecute: break;
    }
    return Result::Cme(kOperationNotSupported);
}

}  // namespace

Result DialPacketData(Core &core, const std::string &digits) {
    if (digits.compare(0, 3, "*99") != 0 || digits.back() != '#') return Result::NoCarrier();
    core.packet.data_mode = true;
    return Result::Connect();
}

void RegisterPacket(Core &core) {
    PacketState &packet = core.packet;
    // No data call to return to.
    core.Add("O", [](const Request &) { return Result::NoCarrier(); });
    core.Add("+CGDCONT", [&core](const Request &request) { return PacketContext(core, request); });
    core.Add("+CGATT", [&core, &packet](const Request &request) {
        Result result = NumberSetting(core, "+CGATT", "(0,1)", {0, 1}, &packet.attached, request);
        if (packet.attached == 0) packet.active.clear();
        return result;
    });
    core.Add("+CGACT", [&core](const Request &request) { return ActivateContext(core, request); });
    core.Add("+CGPADDR", [&core, &packet](const Request &request) {
        if (request.form == Form::kTest) return Result::Ok();
        for (const auto &context : packet.active) {
            if (context.second == 1) {
                core.Say("+CGPADDR: " + Decimal(context.first) + ",\"10.0.0." + Decimal(context.first + 1) + "\"");
            }
        }
        return Result::Ok();
    });
}

}  // namespace modem
