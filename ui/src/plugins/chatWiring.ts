// The review lists ask their questions through the plugin chat: in a conversation tied to the
// item, answered by the chat helper.
import { chat } from './chat';
import { setReviewAssistant } from './services/ReviewList';

setReviewAssistant({
  askAboutItem: (session, question, item) => chat.askAboutItem(session, question, item),
  recordAnswer: (session, question, answer, item) => chat.recordAnswer(session, question, answer, item),
});
