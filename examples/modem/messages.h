// Short messages (27.005): the service (+CSMS), format (+CMGF), storage
// (+CPMS), indications (+CNMI, +CNMA), service centre (+CSCA), text mode
// parameters (+CSMP) and cell broadcast (+CSCB, +CBM); sending (+CMGS, +CMSS),
// writing (+CMGW), listing, reading and deleting stored ones (+CMGL,
// +CMGR, +CMGD); the messages that the network delivers, and its status
// reports of those sent (+CDS, +CDSI).
#pragma once

#include <stddef.h>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace modem {

struct State;

struct Message {
    int index;
    int status;        // 0 received unread, 1 read, 2 stored unsent, 3 sent
    std::string pdu;   // the SMSC address and TPDU, in hexadecimal
    size_t length;     // of the TPDU, in octets
};

// A store of messages by name ("SM" the SIM's, "ME" the modem's), each
// with its own indexes from 1 to its size.
struct MessageStore {
    size_t size;
    std::vector<Message> messages;
};

struct MessageState {
    static constexpr size_t kSimMessages = 20;
    static constexpr size_t kModemMessages = 100;
    static constexpr size_t kLongestBroadcastList = 256;

    // What Z and &F put back.
    struct Settings {
        int cmgf = 0;
        int csms = 0;
        std::array<int, 5> cnmi{};
        std::array<int, 4> csmp = {17, 167, 0, 0};  // SMS-SUBMIT, a day's validity, plain, GSM alphabet
    } settings;
    // +CPMS: where messages are read and deleted, written and sent, and
    // received.
    std::string storages[3] = {"SM", "SM", "SM"};
    std::map<std::string, MessageStore> stores;
    std::string service_centre;  // +CSCA; the network's at the start
    int service_centre_type = 145;
    int next_reference = 0;
    bool awaiting_acknowledgement = false;  // of a +CMT in phase 2+ (+CSMS=1)
    int broadcast_mode = 0;                 // +CSCB
    std::string broadcast_ids, broadcast_schemes;
    int refusal = 0;  // the +CMS ERROR the network gives the next message sent; 0 none
    int report_status = 0;  // TP-ST of the next status report, 0 received
    int broadcast_code = 0;  // the message code of the last cell broadcast
};

void RegisterMessages(State &state);

// A cell broadcast message of one page from the network: passed on as
// +CBM when +CNMI's <bm> is 2 and +CSCB takes its identifier and scheme,
// else dropped. Empty, or why it cannot be sent.
std::string DeliverBroadcast(State &state, int id, int dcs, const std::string &text);

// The network refuses the next message sent (+CMGS, +CMSS) with cause,
// its +CMS ERROR.
void RefuseNextMessage(State &state, int cause);

// The status (TP-ST of 23.040 9.2.3.15, 0-127) that the network reports
// of the next message sent that asks for a report.
void ReportNextStatus(State &state, int status);

// Whether a stored message is unread; whether the store for received
// messages is full.
bool UnreadMessages(const State &state);
bool ReceiveStoreFull(const State &state);

// A message that the network delivers (an SMS-DELIVER behind its SMSC
// address, in hexadecimal): stored and indicated, or passed on, as +CNMI
// says. Empty, or why it could not be delivered.
std::string DeliverMessage(State &state, const std::string &pdu, size_t length);

}  // namespace modem
