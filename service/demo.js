// A small living community for the demo: members with Chinese, Latin and
// mixed names, four voice channels, people joining, leaving and moving, and
// chat at a human pace.

const MEMBERS = [
  { murraUserId: '100001', displayName: '小樱 Sakura', nickname: 'sakura', username: 'sakura_chan' },
  { murraUserId: '100002', displayName: '阿杰', nickname: '杰哥', username: 'ajie' },
  { murraUserId: '100003', displayName: 'Nova', nickname: '', username: 'nova' },
  { murraUserId: '100004', displayName: '', nickname: '', username: 'pixel_wizard' },
  { murraUserId: '100005', displayName: '陈一鸣', nickname: '一鸣', username: 'yiming' },
  { murraUserId: '100006', displayName: 'Mika', nickname: 'ミカ', username: 'mika' },
  { murraUserId: '100007', displayName: '', nickname: '老王', username: 'laowang' },
  { murraUserId: '100008', displayName: 'Kevin 张', nickname: '', username: 'kevinz' },
  { murraUserId: '100009', displayName: '林晓', nickname: '晓晓', username: 'linxiao' },
  { murraUserId: '100010', username: 'dragonslayer99' },
  { murraUserId: '100011', displayName: 'Luna', nickname: 'luna', username: 'lunamoth' },
  { murraUserId: '100012', displayName: '赵子龙', nickname: '子龙', username: 'zilong' },
  { murraUserId: '100013', displayName: '', nickname: 'Bubbles', username: 'bubbles' },
  { murraUserId: '100014', displayName: '王小二', nickname: '', username: 'xiaoer' },
  { murraUserId: '100015', displayName: 'Oliver', nickname: 'Ollie', username: 'oliver' },
  { murraUserId: '100016', username: 'catnap' },
  { murraUserId: '100017', displayName: '周杰', nickname: '周董', username: 'zhoujie' },
  { murraUserId: '100018', displayName: 'Aria 李', nickname: '', username: 'aria_li' },
  { murraUserId: '100019', displayName: '刘星', nickname: '星星', username: 'liuxing' },
  { murraUserId: '100020', displayName: 'Zed', nickname: '', username: 'zed' },
  { murraUserId: '100021', displayName: '', nickname: '', username: 'night_owl' },
  { murraUserId: '100022', displayName: '孙悟饭', nickname: '饭饭', username: 'gohan' },
  { murraUserId: '100023', displayName: 'Ivy', nickname: 'ivy', username: 'ivy_green' },
  { murraUserId: '100024', displayName: '吴彦', nickname: '', username: 'wuyan' },
  { murraUserId: '100025', displayName: 'Max Müller', nickname: 'Max', username: 'maxm' },
  { murraUserId: '100026', displayName: '黄小桃', nickname: '桃子', username: 'peach' },
  { murraUserId: '100027', username: 'lagspike' },
  { murraUserId: '100028', displayName: 'Yuki 雪', nickname: '', username: 'yuki' },
  { murraUserId: '100029', displayName: '郑好', nickname: '好好', username: 'zhenghao' },
  { murraUserId: '100030', displayName: 'Sam', nickname: '', username: 'sam_the_tank' },
];

const CHANNELS = [
  { channelId: 'vc-lobby', channelName: '开黑大厅' },
  { channelId: 'vc-raid', channelName: 'Raid Night 🗡️' },
  { channelId: 'vc-chill', channelName: '摸鱼闲聊' },
  { channelId: 'vc-music', channelName: 'Music & Chill' },
];

const LINES = [
  '哈哈哈哈哈', '666666', '前方高能！', '好耶 🎉', 'GG', 'gg wp', '来了来了', '这波可以', '笑死我了 😂',
  'nice shot!', 'lol', '有人开黑吗', '晚上好各位 👋', '我先去吃个饭', '刚才那个操作太秀了', 'brb',
  'who is carrying tonight?', '冲冲冲', '稳住，我们能赢', '谁的麦在响', '听得到吗？', 'can you hear me?',
  '🔥🔥🔥', '太强了吧', '下一把我来指挥', 'ez', '这首歌好听 🎵', '求歌名！', '+1', '233333',
  '老板大气', '学到了', 'rip 💀', '别送了求求了', 'that was so close', '我网卡了一下', 'lag lag lag',
  '主播今天状态不错', 'うまい！', '收到', 'OK 👌', '哦豁', '芜湖起飞 ✈️', '妙啊', '这就是实力',
  '剧透警告：boss 第二阶段会狂暴', 'no spoiler please', '加微信领福利 广告', '免费领皮肤 点链接',
];

const LONG_LINES = [
  '我跟你们说，昨天晚上我们打到凌晨三点，最后一把翻盘的时候整个语音频道都炸了，真的是我玩这个游戏以来最刺激的一局，没有之一！',
  'Okay so the plan is: tank pulls left, healers stay behind the pillar, everyone else focuses the adds first and we only burn the boss after the second phase starts, got it?',
];

const pick = (list) => list[Math.floor(Math.random() * list.length)];
// Exponential waits make a believable, irregular pace.
const wait = (meanMs) => -Math.log(1 - Math.random()) * meanMs;

function chatLine() {
  const roll = Math.random();
  if (roll < 0.04) return '   '; // the odd blank message
  if (roll < 0.09) return pick(LONG_LINES);
  return pick(LINES);
}

/** Fills the community and keeps it alive until the returned stop() runs. */
export function startDemo(community) {
  community.setMembers(MEMBERS);
  for (const channel of CHANNELS) community.addChannel(channel.channelId, channel.channelName);
  // The first member stays in voice, so the demo always has chat to show.
  const host = MEMBERS[0].murraUserId;
  MEMBERS.forEach((member, index) => {
    if (index === 0 || Math.random() < 0.6) community.setPresence(member.murraUserId, CHANNELS[index % CHANNELS.length].channelId);
  });

  const timers = new Set();
  const schedule = (meanMs, action) => {
    const timer = setTimeout(() => {
      timers.delete(timer);
      action();
      schedule(meanMs, action);
    }, wait(meanMs));
    timers.add(timer);
  };

  // Someone joins, leaves or moves every few seconds.
  schedule(6000, () => {
    const member = pick(MEMBERS).murraUserId;
    const inVoice = community.presence.has(member);
    if (inVoice && member !== host && Math.random() < 0.4) community.setPresence(member, '');
    else community.setPresence(member, pick(CHANNELS).channelId);
  });

  // Each channel chats at its own pace, among the members in it.
  for (const channel of CHANNELS) {
    schedule(1400, () => {
      const present = community.membersIn(channel.channelId);
      if (present.length === 0) return;
      const author = pick(present);
      community.broadcast(channel.channelId, {
        content: chatLine(),
        authorId: author.murraUserId,
        authorName: author.displayName || author.nickname || author.username || author.murraUserId,
      });
    });
  }

  return () => {
    for (const timer of timers) clearTimeout(timer);
    timers.clear();
  };
}
