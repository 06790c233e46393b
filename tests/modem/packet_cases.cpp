// Packet data.
#include "family_cases.h"

namespace modem_test {

// Builds the test table for packet service: named groups of exchanges, each a line to send paired
// with the exact text expected back. Within a group the exchanges run on one another's state, so
// the contexts, attachment and settings left by one line decide the answers to later ones, and
// moving or dropping a line changes what follows. A group does not count on the one before it: the
// second lists only context 3, though the first left 1 and 2 defined. Refusals are expected as
// numbered errors only after a line has sent +CMEE=1, otherwise as plain ERROR. Expected texts
// hold no echo until ATZ, after which ATE0 is itself echoed.
std::vector<FamilyCase> PacketCases() {
    // The longest address: IPv6 in 27.007's dotted form.
    std::string widest_v6 = "255";
    // Starting from one number, the loop runs 15 times and appends four characters each time,
    // which makes 16 numbers and 3 + 15 * 4 = 63 characters. This string is used as the upper
    // limit: context 11 must accept it and give it back whole in both +CGDCONT? and +CGPADDR. The
    // same string with a 0 appended ends in 2550, is 64 characters long and must be refused with
    // error 50. Changing the count here would move both checks off the limit.
    for (int octet = 2; octet <= 16; octet++) widest_v6 += ".255";
    return {
        {"PacketData",
         {{"AT+CGDCONT=?", Info({"+CGDCONT: (1-11),\"IP\",,,(0,1,2),(0,1,2,3,4)\r\n"
                                 "+CGDCONT: (1-11),\"IPV6\",,,(0,1,2),(0,1,2,3,4)\r\n"
                                 "+CGDCONT: (1-11),\"IPV4V6\",,,(0,1,2),(0,1,2,3,4)"})},
          {"AT+CGDCONT=1,\"IP\",\"internet\"", kOk},
          {"AT+CGDCONT=2,\"IPV6\",\"ims\",,0,0", kOk},
          // All six fields, as ModemManager reads them.
          {"AT+CGDCONT?", Info({"+CGDCONT: 1,\"IP\",\"internet\",\"0.0.0.0\",0,0\r\n"
                                "+CGDCONT: 2,\"IPV6\",\"ims\",\"0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0\",0,0"})},
          {"AT+CGATT?;+CGATT=?", Info({"+CGATT: 1", "+CGATT: (0,1)"})},
          {"AT+CGACT=1,1;+CGACT?", Info({"+CGACT: 1,1\r\n+CGACT: 2,0"})},
          {"AT+CGPADDR", Info({"+CGPADDR: 1,\"10.0.0.2\"\r\n+CGPADDR: 2"})},
          {"AT+CGATT=0;+CGACT?", Info({"+CGACT: 1,0\r\n+CGACT: 2,0"})},
          {"AT+CGREG?", Info({"+CGREG: 0,0"})},
          {"AT+CMEE=1;+CGACT=1,1", Cme(30)},
          {"AT+CGATT=1;+CGACT=1;+CGACT?", Info({"+CGACT: 1,1\r\n+CGACT: 2,1"})},
          {"AT+CGACT=0,2;+CGACT?", Info({"+CGACT: 1,1\r\n+CGACT: 2,0"})},
          {"AT+CGACT=1,3", Cme(50)},
          {"AT+CGACT=2", Cme(50)},
          {"AT+CGACT?", Info({"+CGACT: 1,1\r\n+CGACT: 2,0"})},
          {"AT+CGDCONT=12,\"IP\"", Cme(50)},
          {"AT+CGDCONT=0,\"IP\"", Cme(50)},
          {"AT+CGDCONT=3,\"IP\",\"" + std::string(3600, 'a') + "\"", Cme(50)},
          {"AT+CGDCONT", Cme(4)}}},
        {"Contexts",
         {{"AT+CMEE=1;+CGDCONT=3,\"IPV4V6\",\"apn.example\",\"10.1.2.3\",1,2", kOk},
          {"AT+CGDCONT?", Info({"+CGDCONT: 3,\"IPV4V6\",\"apn.example\",\"10.1.2.3\",1,2"})},
          {"AT+CGDCONT=3,\"PPP\"", Cme(50)},
          {"AT+CGDCONT=3,\"IP\",,,3", Cme(50)},
          {"AT+CGDCONT=3,\"IP\",,,,5", Cme(50)},
          {"AT+CGDCONT=3,\"IP\",\"" + std::string(101, 'a') + "\"", Cme(50)},
          {"AT+CGDCONT=3,\"IP\",\"a\",\"10.0.0.x\"", Cme(50)},
          {"AT+CGDCONT=3,\"IP\",\"" + std::string(100, 'a') + "\"", kOk},
          {"AT+CGDCONT=3,\"IPV4V6\",\"apn.example\",\"10.1.2.3\",1,2,0,0", kOk},
          {"AT+CGDCONT=6,\"IPV6\",,\"FE80::1\";+CGDCONT?",
           Info({"+CGDCONT: 3,\"IPV4V6\",\"apn.example\",\"10.1.2.3\",1,2\r\n+CGDCONT: 6,\"IPV6\",\"\",\"FE80::1\",0,0"})},
          {"AT+CGDCONT=6", kOk},
          {"AT+CGPADDR=?", Info({"+CGPADDR: (3)"})},
          {"AT+CGACT=1,3;+CGPADDR=3", Info({"+CGPADDR: 3,\"10.1.2.3\""})},
          {"AT+CGDCONT=4,\"IPV6\";+CGACT=1,4;+CGPADDR=4",
           Info({"+CGPADDR: 4,\"254.128.0.0.0.0.0.0.0.0.0.0.0.0.0.5\""})},
          {"AT+CGDCONT=5,\"IPV4V6\";+CGACT=1,5;+CGPADDR=5",
           Info({"+CGPADDR: 5,\"10.0.0.6\",\"254.128.0.0.0.0.0.0.0.0.0.0.0.0.0.6\""})},
          // Defined again, a context stays active.
          {"AT+CGDCONT=5,\"IP\",\"other\";+CGACT?", Info({"+CGACT: 3,1\r\n+CGACT: 4,1\r\n+CGACT: 5,1"})},
          {"AT+CGDCONT=3;+CGDCONT=4;+CGPADDR=?", Info({"+CGPADDR: (5)"})},
          // The highest context, address and compressions.
          {"AT+CGDCONT=11,\"IPV6\",,\"" + widest_v6 + "\",2,4;+CGDCONT?",
           Info({"+CGDCONT: 5,\"IP\",\"other\",\"0.0.0.0\",0,0\r\n+CGDCONT: 11,\"IPV6\",\"\",\"" + widest_v6 + "\",2,4"})},
          {"AT+CGDCONT=10,\"IPV6\",,\"" + widest_v6 + "0\"", Cme(50)},
          {"AT+CGACT=?;+CGACT=1,11;+CGPADDR=5,11",
           Info({"+CGACT: (0,1)", "+CGPADDR: 5,\"10.0.0.6\"\r\n+CGPADDR: 11,\"" + widest_v6 + "\""})},
          {"AT+CGPADDR=9", Cme(50)},
          {"AT+CGPADDR?", Cme(4)}}},
        // ATD*99# goes online; "+++" back to the command state with the
        // data call up, ATO online again, ATH ends it.
        {"DataCall",
         {{"AT+CGDCONT=1,\"IP\",\"internet\"", kOk},
          {"ATDT*99***1#", kConnect},
          {"data", ""},
          {"+++", kOk},
          {"AT+CGACT?;+CGPADDR=1", Info({"+CGACT: 1,1", "+CGPADDR: 1,\"10.0.0.2\""})},
          {"ATO", kConnect},
          {"+++", kOk},
          // Dialled again with the call up: online again on it.
          {"ATD*99#", kConnect},
          {"+++", kOk},
          {"ATH;+CGACT?", Info({"+CGACT: 1,0"})},
          {"ATO", kNoCarrier},
          {"ATD*99***2#", kNoCarrier},
          {"ATD*99*1*2*3*4#", kNoCarrier},
          {"ATD*991#", kNoCarrier},
          {"ATD*98#", kNoCarrier},
          {"ATD*99****#", kNoCarrier},
          // A called address and an empty L2P before the context.
          {"ATD*99*123**1#", kConnect},
          {"+++", kOk},
          {"ATH;+CGACT?", Info({"+CGACT: 1,0"})},
          // wvdial's pulse dial; no context named: the first one defined.
          {"ATDP*99#", kConnect},
          {"+++", kOk},
          {"AT+CGACT?", Info({"+CGACT: 1,1"})},
          {"AT+CGACT=0,1;O", kNoCarrier},
          // Hanging up without a data call leaves a context of +CGACT up.
          {"AT+CGACT=1,1;H;+CGACT?", Info({"+CGACT: 1,1"})},
          {"AT+CGDCONT=1;D*99#", kConnect},
          {"+++", kOk},
          // The data call ends with its own context, not with another.
          {"ATH;+CGDCONT=1,\"IP\";+CGDCONT=2,\"IP\";D*99***1#", kConnect},
          {"+++", kOk},
          {"AT+CGACT=0,2;O", kConnect},
          {"+++", kOk},
          {"AT+CGDCONT=1;O", kNoCarrier},
          // Detached by the DTE: the data call ends without NO CARRIER.
          {"AT+CGDCONT=1,\"IP\";D*99#", kConnect},
          {"+++", kOk},
          {"AT+CGATT=0", kOk},
          {"AT+CGATT=1;O", kNoCarrier},
          {"ATH;+CGATT=0;D*99#", kNoCarrier},
          {"AT+CGATT=1;+COPS=2;D*99#", kNoCarrier}}},
        {"Events",
         {{"AT+CGEREP=?;+CGEREP?", Info({"+CGEREP: (0,1,2),(0,1)", "+CGEREP: 0,0"})},
          {"AT+CGEREP=1;+CGEREP?", Info({"+CGEREP: 1,0"})},
          {"AT+CGATT=0", kOk + Code("+CGEV: ME DETACH")},
          {"AT+CGATT=0", kOk},
          {"AT+CGATT=1", kOk},
          {"AT+COPS=2", kOk + Code("+CGEV: NW DETACH")},
          {"AT+COPS=0", kOk},
          {"AT+CGEREP=3", kError},
          {"AT+CGEREP=1,2", kError},
          {"AT+CGEREP=2,1,0", kError},
          {"AT+CGEREP=0", kOk},
          // Packet service lost in a data call: NO CARRIER once back in the
          // command state.
          {"AT+CGDCONT=1,\"IP\";D*99#", kConnect},
          {"+++", kOk},
          {"AT+COPS=2", kOk + kNoCarrier},
          {"AT+CGACT?", Info({"+CGACT: 1,0"})},
          {"ATO", kNoCarrier},
          // Lost, too, are the contexts of +CGACT, and a data call without
          // a context.
          {"AT+COPS=0;+CGACT=1,1", kOk},
          {"AT+COPS=2;+CGACT?", Info({"+CGACT: 1,0"})},
          {"AT+CGDCONT=1;+COPS=0;D*99#", kConnect},
          {"+++", kOk},
          {"AT+COPS=2", kOk + kNoCarrier},
          {"ATO", kNoCarrier}}},
        {"PacketSettings",
         {{"AT+CGSMS=?;+CGSMS?", Info({"+CGSMS: (0,1,2,3)", "+CGSMS: 1"})},
          {"AT+CGSMS=3;+CGSMS?", Info({"+CGSMS: 3"})},
          {"AT+CEMODE=?;+CEMODE?", Info({"+CEMODE: (0,1,2,3)", "+CEMODE: 2"})},
          {"AT+CEMODE=1;+CEMODE?", Info({"+CEMODE: 1"})},
          {"AT+CEMODE=4", kError},
          {"AT+CGAUTO=?;+CGAUTO?;+CGAUTO=0;+CGAUTO?", Info({"+CGAUTO: (0,1,2,3)", "+CGAUTO: 3", "+CGAUTO: 0"})},
          {"AT+CPSB=?;+CPSB?", Info({"+CPSB: (0,1)", "+CPSB: 0"})},
          {"AT+CPSB=1;+CGDCONT=1,\"IP\";+CGDCONT=2,\"IP\";+CGACT=1,2", kOk + Code("+CPSB: 2,7")},
          {"AT+CGACT=1,2;+CGACT=1", kOk + Code("+CPSB: 1,7")},
          {"AT+CPSB?", Info({"+CPSB: 1,1,7\r\n+CPSB: 1,2,7"})},
          {"AT+WS46=12;+CPSB?", Info({"+CPSB: 1,1,1\r\n+CPSB: 1,2,1"})},
          {"AT+WS46=22;+CPSB?", Info({"+CPSB: 1,1,3\r\n+CPSB: 1,2,3"})},
          {"AT+CPSB=2", kError},
          {"ATZ;+CGSMS?;+CEMODE?;+CPSB?", Info({"+CGSMS: 1", "+CEMODE: 2", "+CPSB: 0,1,3\r\n+CPSB: 0,2,3"})},
          {"ATE0", "ATE0\r" + kOk},
          {"AT+CGACT=0,1;+CPSB?", Info({"+CPSB: 0,2,3"})}}},
    };
}

}  // namespace modem_test
