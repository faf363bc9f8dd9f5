#!/usr/bin/python3
# A DNS server for one test zone on 127.0.0.1:53 (run inside a network namespace of its own):
# the SIP SRV record of kavelo.test and its target's address, the registrar's port given as
# the first argument. Names outside the zone get an empty answer.
import sys
import time

from dnslib.server import DNSServer
from dnslib.zoneresolver import ZoneResolver

port = int(sys.argv[1])
zone = f"""
_sip._udp.kavelo.test. 60 IN SRV 10 10 {port} reg.kavelo.test.
reg.kavelo.test. 60 IN A 127.0.0.1
"""
server = DNSServer(ZoneResolver(zone, glob=False), port=53, address="127.0.0.1")
server.start_thread()
while server.isAlive():
    time.sleep(0.2)
