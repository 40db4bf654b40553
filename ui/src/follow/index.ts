export { FollowController, applyAutoTile, type Countdown } from './follow';
export { FollowCountdown, FollowToggle } from './FollowCountdown';
