// The member list as the user searches it: a member's label, the text a
// search looks in, and the search itself. No DOM here.

/** Rows shown at most; Enter still reaches the first match beyond them. */
export const MAX_MEMBER_ROWS = 80;

// Services are loose about types; an id or name that came as a number is
// still the member's text, anything else counts as missing.
const text = (value) => (typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '');

const NAME_FIELDS = ['displayName', 'nickname', 'username', 'murraUserId'];

/** The member's id on the chat platform, as the settings record stores it. */
export function memberId(member) {
  return text(member?.murraUserId);
}

/** The first non-empty of display name, nickname, user name and id. */
export function memberLabel(member) {
  return NAME_FIELDS.map((field) => text(member?.[field])).find((value) => value !== '') ?? '';
}

/** The non-empty names and the id, joined by single spaces, lower-cased. */
export function memberSearchText(member) {
  return NAME_FIELDS.map((field) => text(member?.[field]))
    .filter((value) => value !== '')
    .join(' ')
    .toLowerCase();
}

/**
 * The members whose search text holds the trimmed, lower-cased search, in
 * list order; the whole list for an empty search. Because the fields are
 * joined by spaces, a search with an inner space can match across two.
 */
export function filterMembers(members, search) {
  const wanted = String(search ?? '').trim().toLowerCase();
  if (wanted === '') return [...members];
  return members.filter((member) => memberSearchText(member).includes(wanted));
}
