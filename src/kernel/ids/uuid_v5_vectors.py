#!/usr/bin/env python3
# Prints the name-based (v5) ids that uuid_test.cpp pins, from Python's own
# implementation, so the vectors do not come from the code under test.
import uuid

oid = uuid.UUID("6ba7b812-9dad-11d1-80b4-00c04fd430c8")
x500 = uuid.UUID("6ba7b814-9dad-11d1-80b4-00c04fd430c8")
for ns, name in [(uuid.NAMESPACE_DNS, "python.org"),
                 (uuid.NAMESPACE_URL, "https://example.com/a?b=c"),
                 (oid, ""),
                 (x500, "\u7f16\u8f91\u5668")]:
    print(ns, repr(name), uuid.uuid5(ns, name))
