#!/usr/bin/env python3
"""The baseline: a bare smtplib loop sending COUNT plain-text mails, one
connection per mail like the gateway's sender. Prints the seconds taken."""
import smtplib
import sys
import time
from email.message import EmailMessage

port, count = int(sys.argv[1]), int(sys.argv[2])
start = time.monotonic()
for i in range(count):
    msg = EmailMessage()
    msg["From"] = "kestor@plant.example"
    msg["To"] = "op%d@plant.example" % (i % 3)
    msg["Subject"] = "[HIGH] [DEFAULT]Tank%d HI" % (i // 3)
    msg.set_content("Tank level high\n\nTag:       [DEFAULT]Tank%d\nLimit:     hi\nPriority:  HIGH\n" % (i // 3),
                    cte="quoted-printable")
    with smtplib.SMTP("127.0.0.1", port, local_hostname="localhost") as s:
        s.send_message(msg)
print("%.6f" % (time.monotonic() - start), flush=True)
