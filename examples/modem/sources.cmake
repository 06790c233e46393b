# The modem's command core and session framing, which the modem's build
# and the fuzz target's both take; and PPP's framing and negotiation,
# which data calls and the PPP fuzz target take.
set(VOSTREL_MODEM_SOURCES library.cpp command_line.cpp text.cpp sms_pdu.cpp core.cpp identification.cpp network.cpp
  sim.cpp calls.cpp messages.cpp packet.cpp supplementary.cpp control.cpp modem.cpp
  session.cpp link_shaper.cpp)
set(VOSTREL_MODEM_PPP_SOURCES ppp_framing.cpp ppp_negotiation.cpp md5.cpp)
