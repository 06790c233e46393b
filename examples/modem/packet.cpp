#include "packet.h"

#include "state.h"
#include "library.h"

namespace modem {
namespace {

bool IsType(const std::string &type) { return type == "IP" || type == "IPV6" || type == "IPV4V6"; }

// The longest user name or password of +CGAUTH.
constexpr size_t kLongestCredential = 64;

// The data call goes offline; its link, if it has one, is told first,
// while a host in data mode still hears it, and keeps that host in data
// mode until it has said goodbye.
void Offline(PacketState &packet) {
    packet.data_mode = packet.network != nullptr && packet.network->End(packet.data_mode);
    packet.online = false;
}

void Deactivated(PacketState &packet, int cid) {
    packet.contexts[cid].active = false;
    if (packet.online && packet.data_call == cid) Offline(packet);
}

// The addresses that the data call's link gave the host, when cid is its
// context and the link is up.
LinkAddresses LinkOf(const PacketState &packet, int cid) {
    if (packet.network == nullptr || !packet.online || packet.data_call != cid) return {};
    return packet.network->Addresses();
}

// The address of an active context: its own, or one the network gives (27.007's
// dotted form for IPv6).
std::string Addresses(const PacketState &packet, int cid, const Context &context) {
    const LinkAddresses link = LinkOf(packet, cid);
    if (!link.address.empty() || !link.ipv6.empty()) {
        if (link.address.empty() || link.ipv6.empty()) return Quoted(link.address + link.ipv6);
        return Quoted(link.address) + "," + Quoted(link.ipv6);
    }
    if (!context.address.empty()) return Quoted(context.address);
    const std::string v4 = Quoted("10.0.0." + Decimal(cid + 1));
    const std::string v6 = Quoted("254.128.0.0.0.0.0.0.0.0.0.0.0.0.0." + Decimal(cid + 1));
    return context.type == "IP" ? v4 : context.type == "IPV6" ? v6 : v4 + "," + v6;
}

// The first of them, as an event names a context by it.
std::string FirstAddress(const PacketState &packet, int cid, const Context &context) {
    const std::string addresses = Addresses(packet, cid, context);
    return addresses.substr(0, addresses.find(','));
}

// 27.007's current bearer for the technology in use: GPRS, WCDMA, LTE.
int Bearer(const State &state) {
    const int technology = TechnologyInUse(state);
    return technology == kEutran ? 7 : technology == kUtran ? 3 : 1;
}

void Activated(State &state, int cid) {
    Context &context = state.packet.contexts[cid];
    if (context.active) return;
    context.active = true;
    if (state.packet.settings.cpsb == 1) state.core.Unsolicited("+CPSB: " + Decimal(cid) + "," + Decimal(Bearer(state)));
}

// The NO CARRIER of a data call that the network ended. A DTE in data mode
// gets it first, and the codes held meanwhile after it, once data mode
// ends (at once, or when its link has said goodbye); one in the command
// state (after +++) gets it behind the event that ended the call. It is
// the terminal's that made the call, whichever one the event came on.
void NetworkEndedDataCall(State &state, bool in_data_mode) {
    const auto tell = [&state, in_data_mode] {
        if (in_data_mode) state.core.UnsolicitedCodeFirst("NO CARRIER", "3");
        else state.core.UnsolicitedCode("NO CARRIER", "3");
    };
    if (state.packet.on_data_terminal) state.packet.on_data_terminal(tell);
    else tell();
}

// A packet domain event, as +CGEREP asks: none at 0; at 1 none either for
// a DTE in data mode (in_data_mode: when the event came, though it may
// have ended it), as 27.007 discards them there; at 2 kept for it.
void PacketEvent(State &state, const std::string &event, bool in_data_mode = false) {
    const int mode = state.packet.settings.cgerep;
    if (mode == 2 || (mode == 1 && !in_data_mode)) state.core.Unsolicited("+CGEV: " + event);
}

// +CGDCONT=<cid>[,<PDP_type>[,<APN>[,<PDP_addr>[,<d_comp>[,<h_comp>]]]]]: the
// definition, everything behind the first comma as the library's raw tail
// gives it, kept field by field and read back with all six.
Result DefineContext(State &state, const Request &request) {
    PacketState &packet = state.packet;
    const std::vector<std::string> &fields = request.fields;
    switch (request.form) {
        case Form::kRead:
            for (const auto &entry : packet.contexts) {
                const Context &context = entry.second;
                // No address of its own: the one a network will give, as zeros.
                const std::string address = !context.address.empty() ? context.address
                                            : context.type == "IPV6"  ? "0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0"
                                                                      : "0.0.0.0";
                state.core.Say("+CGDCONT: " + Decimal(entry.first) + "," + Quoted(context.type) + "," + Quoted(context.apn) +
                         "," + Quoted(address) + "," + Decimal(context.data_compression) + "," +
                         Decimal(context.header_compression));
            }
            return Result::Ok();
        case Form::kTest:
            for (const char *type : {"IP", "IPV6", "IPV4V6"}) {
                state.core.Say("+CGDCONT: (1-" + Decimal(PacketState::kHighestContext) + ")," + Quoted(type) +
                         ",,,(0,1,2),(0,1,2,3,4)");
            }
            return Result::Ok();
        case Form::kSet: {
            const int cid = Natural(fields, 0);
            if (cid < 1 || cid > PacketState::kHighestContext) return Result::Cme(kIncorrectParameters);
            if (fields.size() == 1) {
                Deactivated(packet, cid);
                packet.contexts.erase(cid);
                return Result::Ok();
            }
            // A definition longer than the library's raw tail is refused.
            const std::vector<std::string> definition = Fields(RawTail(request.parameters));
            Context context;
            context.type = definition.empty() ? "" : Unquoted(definition[0]);
            context.apn = definition.size() > 1 ? Unquoted(definition[1]) : "";
            context.address = definition.size() > 2 ? Unquoted(definition[2]) : "";
            context.data_compression = NaturalOr(definition, 3, 0);
            context.header_compression = NaturalOr(definition, 4, 0);
            if (!IsType(context.type) || context.apn.size() > PacketState::kLongestApn ||
                context.address.size() > PacketState::kLongestAddress ||
                context.address.find_first_not_of("0123456789ABCDEFabcdef.:") != std::string::npos ||
                context.data_compression < 0 || context.data_compression > 2 || context.header_compression < 0 ||
                context.header_compression > 4) {
                return Result::Cme(kIncorrectParameters);
            }
            context.active = packet.contexts[cid].active;
            packet.contexts[cid] = context;
            return Result::Ok();
        }
        case Form::kExecute: break;
    }
    return Result::Cme(kOperationNotSupported);
}

Result ActivateContext(State &state, const Request &request) {
    PacketState &packet = state.packet;
    const std::vector<std::string> &fields = request.fields;
    switch (request.form) {
        case Form::kRead:
            for (const auto &context : packet.contexts) {
                state.core.Say("+CGACT: " + Decimal(context.first) + "," + Decimal(context.second.active));
            }
            return Result::Ok();
        case Form::kTest: state.core.Say("+CGACT: (0,1)"); return Result::Ok();
        case Form::kSet: {
            const int activation = Natural(fields, 0);
            if (activation < 0 || activation > 1) return Result::Cme(kIncorrectParameters);
            std::vector<int> cids;
            for (size_t i = 1; i < fields.size(); i++) {
                const int cid = Natural(fields, i);
                if (packet.contexts.count(cid) == 0) return Result::Cme(kIncorrectParameters);
                cids.push_back(cid);
            }
            if (cids.empty()) {
                for (const auto &context : packet.contexts) cids.push_back(context.first);
            }
            if (activation == 1 && !IsRegistered(PacketStatus(state))) return Result::Cme(kNoNetworkService);
            for (int cid : cids) {
                if (activation == 1) Activated(state, cid);
                else Deactivated(packet, cid);
            }
            return Result::Ok();
        }
        case Form::kExecute: break;
    }
    return Result::Cme(kOperationNotSupported);
}

// +CGPADDR[=<cid>[,<cid>...]]: the addresses of the contexts named, or of
// all; one that is not active has none.
Result ContextAddresses(State &state, const Request &request) {
    PacketState &packet = state.packet;
    std::vector<int> cids;
    for (const auto &context : packet.contexts) cids.push_back(context.first);
    if (request.form == Form::kTest) {
        state.core.Say("+CGPADDR: " + Listed(cids));
        return Result::Ok();
    }
    if (request.form == Form::kRead) return Result::Cme(kOperationNotSupported);
    if (request.form == Form::kSet) {
        cids.clear();
        for (size_t i = 0; i < request.fields.size(); i++) {
            const int cid = Natural(request.fields, i);
            if (packet.contexts.count(cid) == 0) return Result::Cme(kIncorrectParameters);
            cids.push_back(cid);
        }
    }
    for (int cid : cids) {
        const Context &context = packet.contexts[cid];
        state.core.Say("+CGPADDR: " + Decimal(cid) + (context.active ? "," + Addresses(packet, cid, context) : ""));
    }
    return Result::Ok();
}

// +CGCONTRDP[=<cid>]: each active context's bearer, APN, and what its
// data call's link gave the host: address and mask, gateway, DNS servers.
Result DynamicParameters(State &state, const Request &request) {
    PacketState &packet = state.packet;
    std::vector<int> active;
    for (const auto &context : packet.contexts) {
        if (context.second.active) active.push_back(context.first);
    }
    if (request.form == Form::kTest) {
        state.core.Say("+CGCONTRDP: " + Listed(active));
        return Result::Ok();
    }
    if (request.form == Form::kRead) return Result::Cme(kOperationNotSupported);
    if (request.form == Form::kSet) {
        const int cid = Natural(request.fields, 0);
        if (request.fields.size() != 1 || packet.contexts.count(cid) == 0) return Result::Cme(kIncorrectParameters);
        active.assign(1, cid);
        if (!packet.contexts[cid].active) return Result::Ok();
    }
    std::string lines;
    for (int cid : active) {
        const LinkAddresses link = LinkOf(packet, cid);
        // The EPS bearer identities begin at 5 (TS 24.007 11.2.3.1.5).
        std::string line = "+CGCONTRDP: " + Decimal(cid) + "," + Decimal(cid + 4) + "," + Quoted(packet.contexts[cid].apn);
        if (!link.address.empty()) {
            line += "," + Quoted(link.address + ".255.255.255.255") + "," + Quoted(link.gateway) + "," + Quoted(link.dns);
        }
        lines += (lines.empty() ? "" : state.core.LineEnd()) + line;
    }
    if (!lines.empty()) state.core.Say(lines);
    return Result::Ok();
}

// +CGAUTH=<cid>[,<auth_prot>[,<userid>[,<password>]]]: the credentials of
// a context's data calls; the read form leaves the passwords out.
Result ContextAuthentication(State &state, const Request &request) {
    PacketState &packet = state.packet;
    const std::vector<std::string> &fields = request.fields;
    switch (request.form) {
        case Form::kRead:
            for (const auto &entry : packet.contexts) {
                state.core.Say("+CGAUTH: " + Decimal(entry.first) + "," + Decimal(entry.second.auth) + "," +
                         Quoted(entry.second.user));
            }
            return Result::Ok();
        case Form::kTest:
            state.core.Say("+CGAUTH: (1-" + Decimal(PacketState::kHighestContext) + "),(0-2),,");
            return Result::Ok();
        case Form::kSet: {
            const int cid = Natural(fields, 0);
            const int auth = NaturalOr(fields, 1, 0);
            const std::string user = fields.size() > 2 ? Unquoted(fields[2]) : "";
            const std::string password = fields.size() > 3 ? Unquoted(fields[3]) : "";
            if (packet.contexts.count(cid) == 0 || auth < 0 || auth > 2 || fields.size() > 4 ||
                user.size() > kLongestCredential || password.size() > kLongestCredential) {
                return Result::Cme(kIncorrectParameters);
            }
            Context &context = packet.contexts[cid];
            context.auth = auth;
            context.user = user;
            context.password = password;
            return Result::Ok();
        }
        case Form::kExecute: break;
    }
    return Result::Cme(kOperationNotSupported);
}

// Online on context cid (0: none defined), or back online on the call
// that is up.
Result GoOnline(State &state, int cid) {
    PacketState &packet = state.packet;
    if (packet.online) {
        packet.data_mode = true;
        return Result::Connect();
    }
    if (!IsRegistered(PacketStatus(state))) return Result::NoCarrier();
    if (cid == 0 && !packet.contexts.empty()) cid = packet.contexts.begin()->first;
    if (cid != 0 && packet.contexts.count(cid) == 0) return Result::NoCarrier();
    if (cid != 0) Activated(state, cid);
    packet.data_call = cid;
    packet.online = true;
    packet.data_mode = true;
    if (packet.network != nullptr) {
        Context undefined;
        undefined.type = "IP";
        packet.network->Begin(cid, cid != 0 ? packet.contexts[cid] : undefined);
    }
    return Result::Connect();
}

}  // namespace

Result DialPacketData(State &state, const std::string &digits) {
    PacketState &packet = state.packet;
    if (digits.compare(0, 3, "*99") != 0 || digits.back() != '#') return Result::NoCarrier();
    // *99[*[<called_address>][*[<L2P>][*[<cid>]]]]#
    const std::string rest = digits.substr(3, digits.size() - 4);
    if (!rest.empty() && rest[0] != '*') return Result::NoCarrier();
    std::vector<std::string> parts;
    for (size_t at = 1; at <= rest.size(); at++) {
        const size_t star = rest.find('*', at);
        parts.push_back(rest.substr(at, star == std::string::npos ? std::string::npos : star - at));
        if (star == std::string::npos) break;
        at = star;
    }
    if (parts.size() > 3) return Result::NoCarrier();
    // Dialled again with its data call up (after +++): online again on it.
    const int cid = parts.size() == 3 && !parts[2].empty() ? Natural(parts[2]) : 0;
    if (!packet.online && cid < 0) return Result::NoCarrier();
    return GoOnline(state, cid);
}

void EndDataCall(State &state) {
    PacketState &packet = state.packet;
    if (packet.online && packet.data_call != 0) packet.contexts[packet.data_call].active = false;
    Offline(packet);
}

void PacketServiceLost(State &state) {
    PacketState &packet = state.packet;
    const bool data_call = packet.online, in_data_mode = packet.data_mode;
    for (auto &context : packet.contexts) Deactivated(packet, context.first);
    EndDataCall(state);
    // Detached by the DTE (+CGATT=0) is no loss of the network's.
    if (packet.attached) PacketEvent(state, "NW DETACH", in_data_mode);
    if (data_call) NetworkEndedDataCall(state, in_data_mode);
}

std::string NetworkDeactivates(State &state, int cid) {
    PacketState &packet = state.packet;
    const auto context = packet.contexts.find(cid);
    if (context == packet.contexts.end()) return "no context " + Decimal(cid);
    if (!context->second.active) return "context " + Decimal(cid) + " is not active";
    const bool data_call = packet.online && packet.data_call == cid, in_data_mode = data_call && packet.data_mode;
    // Named before it goes: its address is the one it had.
    const std::string event = TechnologyInUse(state) == kEutran
                                  ? "NW PDN DEACT " + Decimal(cid)
                                  : "NW DEACT " + Quoted(context->second.type) + "," +
                                        FirstAddress(packet, cid, context->second) + "," + Decimal(cid);
    Deactivated(packet, cid);
    PacketEvent(state, event, in_data_mode);
    if (data_call) NetworkEndedDataCall(state, in_data_mode);
    return "";
}

std::string NetworkActivates(State &state, int cid) {
    PacketState &packet = state.packet;
    const auto context = packet.contexts.find(cid);
    if (context == packet.contexts.end()) return "no context " + Decimal(cid);
    if (context->second.active) return "context " + Decimal(cid) + " is active already";
    if (!IsRegistered(PacketStatus(state))) return "the modem is not registered for packet data";
    Activated(state, cid);
    PacketEvent(state, "NW PDN ACT " + Decimal(cid), packet.data_mode);
    return "";
}

void RegisterPacket(State &state) {
    PacketState &packet = state.packet;
    state.core.Add("O", [&packet](const Request &) {
        if (!packet.online) return Result::NoCarrier();
        packet.data_mode = true;
        return Result::Connect();
    });
    state.core.Add("+CGDCONT", [&state](const Request &request) { return DefineContext(state, request); });
    state.core.Add("+CGATT", [&state, &packet](const Request &request) {
        const int before = packet.attached;
        Result result = NumberSetting(state.core, "+CGATT", {0, 1}, &packet.attached, request);
        if (before == 1 && packet.attached == 0) {
            for (auto &context : packet.contexts) Deactivated(packet, context.first);
            PacketEvent(state, "ME DETACH");
        }
        return result;
    });
    state.core.Add("+CGACT", [&state](const Request &request) { return ActivateContext(state, request); });
    state.core.Add("+CGPADDR", [&state](const Request &request) { return ContextAddresses(state, request); });
    state.core.Add("+CGCONTRDP", [&state](const Request &request) { return DynamicParameters(state, request); });
    state.core.Add("+CGAUTH", [&state](const Request &request) { return ContextAuthentication(state, request); });
    // +CGDATA[=<L2P>[,<cid>]]: online on the context, with PPP as the only
    // layer 2 protocol.
    state.core.Add("+CGDATA", [&state](const Request &request) {
        if (request.form == Form::kTest) state.core.Say("+CGDATA: (\"PPP\")");
        if (request.form == Form::kTest) return Result::Ok();
        const std::vector<std::string> &fields = request.fields;
        const std::string protocol = fields.empty() ? "" : Unquoted(fields[0]);
        const int cid = NaturalOr(fields, 1, 0);
        if (request.form == Form::kRead || (protocol != "" && protocol != "PPP") || fields.size() > 2 || cid < 0 ||
            (cid != 0 && state.packet.contexts.count(cid) == 0)) {
            return Result::Cme(kIncorrectParameters);
        }
        return GoOnline(state, cid);
    });
    state.core.Add("+CGEREP", [&state, &packet](const Request &request) {
        PacketState::Settings &settings = packet.settings;
        return NumbersSetting(state.core, "+CGEREP", {{&settings.cgerep, 2}, {&settings.cgerep_buffer, 1}}, request);
    });
    state.core.Add("+CGSMS", Setting(state.core, "+CGSMS", {0, 1, 2, 3}, &packet.settings.cgsms));
    // The network asks for no context; the answer it would get is kept.
    state.core.Add("+CGAUTO", Setting(state.core, "+CGAUTO", {0, 1, 2, 3}, &packet.settings.cgauto));
    // +CPSB: the bearer of each active context, and its code when one
    // becomes active while +CPSB=1.
    state.core.Add("+CPSB", [&state, &packet](const Request &request) {
        if (request.form != Form::kRead) return NumberSetting(state.core, "+CPSB", {0, 1}, &packet.settings.cpsb, request);
        std::string lines;
        for (const auto &context : packet.contexts) {
            if (!context.second.active) continue;
            lines += (lines.empty() ? "" : state.core.LineEnd()) + "+CPSB: " + Decimal(packet.settings.cpsb) + "," +
                     Decimal(context.first) + "," + Decimal(Bearer(state));
        }
        state.core.Say(lines.empty() ? "+CPSB: " + Decimal(packet.settings.cpsb) : lines);
        return Result::Ok();
    });
    state.core.Add("+CEMODE", Setting(state.core, "+CEMODE", {0, 1, 2, 3}, &packet.settings.cemode));
}

}  // namespace modem
