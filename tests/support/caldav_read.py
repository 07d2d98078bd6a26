#!/usr/bin/python3
"""Reads a CalDAV account or one calendar with the python caldav library and
prints what it sees as JSON, so a test can check the server's state through a
client that none of us wrote.

usage: caldav_read.py URL USER PASSWORD [--ca FILE] [--calendar]

Without --calendar the URL is the account (root, well-known address, principal
or home): the library finds the principal and lists its calendars. With
--calendar the URL is one calendar collection.

Output: {"calendars": [{"url", "name", "events": [{"href", "uid", "summary",
"dtstart", "allDay", "categories", "raw"}]}]}, or {"error": "..."} and exit
status 1.
"""

import argparse
import datetime
import json
import sys
import urllib.parse

import caldav
import requests


def text(value):
    return "" if value is None else str(value)


def categories(component):
    found = []
    values = component.get("CATEGORIES")
    if values is None:
        return found
    # One CATEGORIES line or several.
    for value in values if isinstance(values, list) else [values]:
        cats = getattr(value, "cats", None)
        if cats is None:
            found.extend(c.strip() for c in str(value).split(","))
        else:
            found.extend(str(c) for c in cats)
    return found


def event_of(event):
    raw = event.data
    vevents = [c for c in event.icalendar_instance.walk("VEVENT")]
    # The series itself, not one of its changed occurrences.
    main = next((c for c in vevents if c.get("RECURRENCE-ID") is None), vevents[0] if vevents else None)
    out = {
        "href": urllib.parse.urlparse(str(event.url)).path,
        "uid": "",
        "summary": "",
        "dtstart": "",
        "allDay": False,
        "categories": [],
        "raw": raw,
    }
    if main is None:
        return out
    out["uid"] = text(main.get("UID"))
    out["summary"] = text(main.get("SUMMARY"))
    start = main.get("DTSTART")
    if start is not None:
        value = start.dt
        out["allDay"] = not isinstance(value, datetime.datetime)
        day = value.date() if isinstance(value, datetime.datetime) else value
        out["dtstart"] = day.strftime("%Y-%m-%d")
    out["categories"] = categories(main)
    return out


def calendar_of(calendar):
    name = calendar.name if getattr(calendar, "name", None) else calendar.get_display_name()
    events = sorted((event_of(e) for e in calendar.events()), key=lambda e: e["href"])
    return {"url": str(calendar.url), "name": text(name), "events": events}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("user")
    parser.add_argument("password")
    parser.add_argument("--ca", help="trust this certificate file instead of the system's")
    parser.add_argument("--calendar", action="store_true", help="the URL is one calendar")
    args = parser.parse_args()

    try:
        # Basic from the first request: a server that answers an anonymous
        # request without a challenge would otherwise be read as nobody.
        verify = args.ca if args.ca else True
        auth = requests.auth.HTTPBasicAuth(args.user, args.password)
        # A server that offers only Digest (SabreDAV's stock set-up) says so.
        probe = requests.request("PROPFIND", args.url, auth=auth, headers={"Depth": "0"},
                                 verify=verify, timeout=30)
        if probe.status_code == 401 and "digest" in probe.headers.get("WWW-Authenticate", "").lower():
            auth = requests.auth.HTTPDigestAuth(args.user, args.password)
        client = caldav.DAVClient(
            url=args.url, username=args.user, password=args.password, auth=auth,
            ssl_verify_cert=verify, timeout=30)
        if args.calendar:
            calendars = [client.calendar(url=args.url)]
        else:
            calendars = client.principal().calendars()
        result = {"calendars": [calendar_of(c) for c in calendars]}
    except Exception as e:  # every failure is an answer the test reads
        json.dump({"error": "%s: %s" % (type(e).__name__, e)}, sys.stdout)
        return 1
    json.dump(result, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
