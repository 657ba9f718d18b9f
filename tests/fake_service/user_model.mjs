// A stateful UserService for one account: preferences, pinned rooms, app
// identity groups, per-application settings with the hidden intervals the
// service opens and closes, and the account preferences. Methods nobody
// scripted are answered from the model once a test has seeded it; a seeded
// model can be edited as "another device" would, read back, and switched
// offline, which drops every call it answers while keeping its state.
//
//   POST /__control/user_model {"seed": {...}}     state from defaults and the given parts
//   POST /__control/user_model {"edit": {...}}     the given parts changed in place
//   POST /__control/user_model {"offline": true}   calls dropped before any reply
//   POST /__control/user_model {"now_ms": n}       the time intervals open and close at
//   POST /__control/user_model {"hold": "UpdatePreferences"}     its answers wait (the state changed already)
//   POST /__control/user_model {"release": "UpdatePreferences"}  until released
//   GET  /__control/user_model                     {"enabled": bool, "offline": bool, "state": {...}}
//
// The state's form (camelCase, as the messages' JSON): {"preferences":
// {focusAppWhitelist, afkThresholdSeconds, timeZone, notifyPomodoroComplete,
// notifyDailySummary, notifyFocusAppSwitch, focusAppLimit,
// receiveRoomInteractions}, "pinnedRooms": [ids] or null, "groups":
// [{groupId, name, primaryBundleId, memberBundleIds}] or null,
// "appSettings": {bundle: {bundleId, allowScreenshot, isBlacklisted,
// themeColor}}, "intervals": [{bundleId, fromMs, untilMs}],
// "storedWhitelist": [ids] or null, "commentNotifications": bool}.
// A whitelist longer than focusAppLimit is refused with invalid_argument
// and the reason "too_many_focus_apps".

import { ScriptError } from "./replies.mjs";

const METHODS = new Set([
  "GetPreferences",
  "UpdatePreferences",
  "GetAccountPreferences",
  "UpdateAccountPreferences",
  "ListAppSettings",
  "UpsertAppSetting",
  "SetAppBlacklisted",
]);
const SERVICE = "sorvane.v1.UserService/";

function defaults() {
  return {
    preferences: {
      focusAppWhitelist: [],
      afkThresholdSeconds: 30,
      timeZone: "Asia/Shanghai",
      notifyPomodoroComplete: true,
      notifyDailySummary: true,
      notifyFocusAppSwitch: false,
      focusAppLimit: 4,
      receiveRoomInteractions: true,
    },
    pinnedRooms: null,
    groups: null,
    appSettings: {},
    intervals: [],
    storedWhitelist: null,
    commentNotifications: false,
  };
}

const lower = (s) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());
const iso = (ms) => new Date(ms).toISOString();

function merge(state, parts) {
  if (parts === null || typeof parts !== "object" || Array.isArray(parts)) throw new ScriptError("user model: expected an object");
  for (const [key, value] of Object.entries(parts)) {
    if (!(key in state)) throw new ScriptError(`user model: unknown part "${key}"`);
    if (key === "preferences") {
      for (const k of Object.keys(value)) {
        if (!(k in state.preferences)) throw new ScriptError(`user model: unknown preference "${k}"`);
      }
      Object.assign(state.preferences, value);
    } else {
      state[key] = structuredClone(value);
    }
  }
}

export class UserModel {
  constructor() {
    this.reset();
  }

  reset() {
    for (const waiters of this.holds?.values() ?? []) for (const wake of waiters) wake();
    this.holds = new Map(); // method -> waiters
    this.enabled = false;
    this.offline = false;
    this.nowMs = null;
    this.state = defaults();
  }

  control(body) {
    if (body.seed !== undefined) {
      this.state = defaults();
      merge(this.state, body.seed);
      this.enabled = true;
    }
    if (body.edit !== undefined) merge(this.state, body.edit);
    if (body.offline !== undefined) this.offline = !!body.offline;
    if (body.now_ms !== undefined) this.nowMs = Number(body.now_ms);
    if (body.hold !== undefined) this.holds.set(body.hold, this.holds.get(body.hold) ?? []);
    if (body.release !== undefined) {
      for (const wake of this.holds.get(body.release) ?? []) wake();
      this.holds.delete(body.release);
    }
    return this.snapshot();
  }

  // Waits while the method's answers are held; a client that goes away
  // (or a reset) ends the wait.
  async held(name, signal) {
    const waiters = this.holds.get(name.slice(SERVICE.length));
    if (!name.startsWith(SERVICE) || waiters === undefined) return;
    await new Promise((resolve) => {
      waiters.push(resolve);
      signal.addEventListener("abort", resolve, { once: true });
    });
  }

  snapshot() {
    return { enabled: this.enabled, offline: this.offline, state: this.state };
  }

  // The reply to give a call, or undefined when the model does not answer it.
  // Scripts win over the model; the offline switch wins over both.
  intercept(name, request, scripted) {
    if (!this.enabled || !name.startsWith(SERVICE) || !METHODS.has(name.slice(SERVICE.length))) return scripted;
    if (this.offline) return { drop: {} };
    if (scripted !== undefined) return scripted;
    return this[name.slice(SERVICE.length)](request ?? {});
  }

  now() {
    return this.nowMs ?? Date.now();
  }

  preferencesMessage() {
    const out = structuredClone(this.state.preferences);
    if (this.state.pinnedRooms !== null) out.pinnedRooms = { roomIds: this.state.pinnedRooms };
    if (this.state.groups !== null) out.appIdentityGroups = { groups: this.state.groups };
    return { preferences: out };
  }

  accountMessage() {
    return {
      focusAppLimit: this.state.preferences.focusAppLimit,
      receiveRoomInteractions: this.state.preferences.receiveRoomInteractions,
      receiveCommunityCommentNotifications: this.state.commentNotifications,
    };
  }

  GetPreferences() {
    return { message: this.preferencesMessage() };
  }

  UpdatePreferences(r) {
    const p = this.state.preferences;
    if (r.focusAppWhitelist !== undefined) {
      const ids = r.focusAppWhitelist.bundleIds ?? [];
      const distinct = [...new Set(ids.map(lower))];
      if (distinct.length > p.focusAppLimit) {
        return {
          error: { code: "invalid_argument", message: "too many focus apps" },
          headers: { "Sorvane-Auth-Reason": "too_many_focus_apps" },
        };
      }
      p.focusAppWhitelist = ids;
    }
    if (r.timeZone !== undefined) p.timeZone = r.timeZone;
    if (r.afkThresholdSeconds !== undefined) p.afkThresholdSeconds = r.afkThresholdSeconds;
    for (const k of ["notifyPomodoroComplete", "notifyDailySummary", "notifyFocusAppSwitch", "receiveRoomInteractions"]) {
      if (r[k] !== undefined) p[k] = r[k];
    }
    if (r.pinnedRooms !== undefined) this.state.pinnedRooms = r.pinnedRooms.roomIds ?? [];
    if (r.appIdentityGroups !== undefined) this.state.groups = r.appIdentityGroups.groups ?? [];
    return { message: this.preferencesMessage() };
  }

  GetAccountPreferences(r) {
    const out = { preferences: this.accountMessage() };
    if (r.includeStoredFocusAppWhitelist && this.state.storedWhitelist !== null) {
      out.storedFocusAppWhitelist = { bundleIds: this.state.storedWhitelist };
    }
    return { message: out };
  }

  UpdateAccountPreferences(r) {
    if (r.receiveRoomInteractions !== undefined) this.state.preferences.receiveRoomInteractions = r.receiveRoomInteractions;
    if (r.receiveCommunityCommentNotifications !== undefined) {
      this.state.commentNotifications = r.receiveCommunityCommentNotifications;
    }
    return { message: { preferences: this.accountMessage() } };
  }

  settingOf(bundleId) {
    const key = lower(bundleId);
    this.state.appSettings[key] ??= { bundleId: key, allowScreenshot: true, isBlacklisted: false, themeColor: null };
    return this.state.appSettings[key];
  }

  settingMessage(s) {
    const out = { bundleId: s.bundleId, allowScreenshot: s.allowScreenshot, isBlacklisted: s.isBlacklisted };
    if (s.themeColor !== null) out.themeColor = s.themeColor;
    return out;
  }

  intervalMessage(i) {
    const out = { bundleId: i.bundleId, hiddenFrom: iso(i.fromMs) };
    if (i.untilMs !== null) out.hiddenUntil = iso(i.untilMs);
    return out;
  }

  ListAppSettings() {
    return {
      message: {
        appSettings: Object.values(this.state.appSettings).map((s) => this.settingMessage(s)),
        blacklistIntervals: this.state.intervals.map((i) => this.intervalMessage(i)),
      },
    };
  }

  UpsertAppSetting(r) {
    const s = this.settingOf(r.bundleId ?? "");
    if (r.allowScreenshot !== undefined) s.allowScreenshot = r.allowScreenshot;
    if (r.themeColor !== undefined) s.themeColor = r.themeColor === "" ? null : r.themeColor;
    return { message: { appSetting: this.settingMessage(s) } };
  }

  SetAppBlacklisted(r) {
    const s = this.settingOf(r.bundleId ?? "");
    const hide = !!r.isBlacklisted;
    const now = this.now();
    const open = this.state.intervals.find((i) => i.bundleId === s.bundleId && i.untilMs === null);
    const changed = hide !== s.isBlacklisted;
    if (hide && !open) this.state.intervals.push({ bundleId: s.bundleId, fromMs: now, untilMs: null });
    if (!hide && open) open.untilMs = Math.max(now, open.fromMs + 1);
    s.isBlacklisted = hide;
    return {
      message: {
        appSetting: this.settingMessage(s),
        blacklistIntervals: this.state.intervals.filter((i) => i.bundleId === s.bundleId).map((i) => this.intervalMessage(i)),
        serverTime: iso(now),
        changed,
      },
    };
  }
}
