import { strict as assert } from 'node:assert';
import { describe, it } from 'node:test';

import { filterMembers, memberId, memberLabel, memberSearchText } from '../../pages/assets/members.js';

describe('memberLabel', () => {
  const cases = [
    [{ murraUserId: 'm1', displayName: 'Alice', nickname: 'Al', username: 'alice' }, 'Alice'],
    [{ murraUserId: 'm1', displayName: '', nickname: '小爱', username: 'alice' }, '小爱'],
    [{ murraUserId: 'm1', nickname: '', username: 'alice' }, 'alice'],
    [{ murraUserId: 'm1', displayName: null, username: '' }, 'm1'],
    [{ murraUserId: 42 }, '42'],
    [{ displayName: '  ' }, '  '], // not empty, so it is the label as it stands
    [{}, ''],
  ];
  for (const [member, label] of cases) {
    it(`of ${JSON.stringify(member)} is ${JSON.stringify(label)}`, () => assert.equal(memberLabel(member), label));
  }

  it('reads the id as text', () => {
    assert.deepEqual([memberId({ murraUserId: 7 }), memberId({}), memberId(null)], ['7', '', '']);
  });
});

describe('filterMembers', () => {
  const members = [
    { murraUserId: 'U-1', displayName: 'Zoë Ω', username: 'zoe_w' },
    { murraUserId: 'u-2', displayName: '小明', nickname: 'Ming', username: 'xiaoming' },
    { murraUserId: 'u-3', username: 'ALICE' },
  ];
  const ids = (search) => filterMembers(members, search).map((m) => m.murraUserId);

  it('joins the non-empty fields with single spaces, lower-cased', () => {
    assert.equal(memberSearchText(members[0]), 'zoë ω zoe_w u-1');
    assert.equal(memberSearchText(members[1]), '小明 ming xiaoming u-2');
  });

  const cases = [
    ['', ['U-1', 'u-2', 'u-3']],
    [' \u3000', ['U-1', 'u-2', 'u-3']],
    ['  XIAOMING  ', ['u-2']], // upper case with padding meets a lower-case user name
    ['zoË Ω', ['U-1']], // Unicode lower case, across two fields
    ['ming xiao', ['u-2']], // the inner space spans nickname and user name
    ['U-', ['U-1', 'u-2', 'u-3']],
    ['alice u-3', ['u-3']],
    ['nobody', []],
  ];
  for (const [search, expected] of cases) {
    it(`finds ${JSON.stringify(expected)} for ${JSON.stringify(search)}`, () => assert.deepEqual(ids(search), expected));
  }
});
